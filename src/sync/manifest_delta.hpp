// The manifest delta: which files changed between the installed version and the current one, asked of the
// launcher API, fail-soft.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov {

struct ManifestDelta {
  std::set<std::string> to_fetch;   // added and modified, "/" separated
  std::set<std::string> to_remove;  // removed, "/" separated
};

// The response body: one object, `data` absent or null giving an empty delta; repeated keys, a list that is
// null or no list, and trailing text are unreadable.
Result<ManifestDelta> parse_manifest_delta(std::string_view body);

// "<origin of base_url>/api/manifest/delta?from=<from>&platform=<platform>", the two values percent-encoded.
std::string manifest_delta_url(std::string_view base_url, std::string_view from, std::string_view platform);

// Asks for the delta with the shared client, on the maker's hosts only. Every failure logs one line and
// answers nothing.
std::optional<ManifestDelta> fetch_manifest_delta(std::string_view base_url, std::string_view from,
                                                  std::string_view platform);

}  // namespace ov
