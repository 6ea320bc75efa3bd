// The bootstrap manifest: the newest launcher release as the launcher API describes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json/record_reader.hpp"

namespace ov {

struct PlatformBuild {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const PlatformBuild&, const PlatformBuild&) = default;
};

struct BootstrapManifest {
  std::string version;
  std::string url;
  std::string changelog;
  std::string published_at;
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<std::string> platforms;
  bool critical = false;
  std::map<std::string, PlatformBuild> platform_builds;  // a platform given twice: the later entry
  friend bool operator==(const BootstrapManifest&, const BootstrapManifest&) = default;
};

// The launcher API's envelope.
struct ApiResponse {
  bool success = false;
  std::optional<BootstrapManifest> data;
};

inline constexpr std::chrono::milliseconds kBootstrapTimeout = std::chrono::seconds(15);
inline constexpr std::size_t kBootstrapBodyLimit = 4 * 1024 * 1024;

// GET <api_base>/api/updates with a client of its own (no user agent, redirects on https only), the whole
// exchange bounded by `timeout`. Errors are the French texts shown to the player.
Result<BootstrapManifest> fetch_bootstrap_manifest(std::string_view api_base,
                                                   std::chrono::milliseconds timeout = kBootstrapTimeout);

// The record's members in declaration order; `platformBuilds` always present.
nlohmann::ordered_json bootstrap_manifest_to_json(const BootstrapManifest& manifest);

const json::RecordSpec<PlatformBuild>& record_spec(std::type_identity<PlatformBuild>);
const json::RecordSpec<BootstrapManifest>& record_spec(std::type_identity<BootstrapManifest>);
const json::RecordSpec<ApiResponse>& record_spec(std::type_identity<ApiResponse>);

}  // namespace ov
