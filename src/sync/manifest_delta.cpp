/*
 * Asks the launcher API which files changed and turns the answer into two sets of "/" separated
 * paths, one to fetch and one to remove. fetch_manifest_delta builds the address with
 * manifest_delta_url, checks the host before sending, then gives a 2xx body to
 * parse_manifest_delta, which reads it through the record tables below. A refused host, a failed
 * request, another status or an unreadable body is logged and ends in an empty optional. That
 * differs from a delta with two empty sets, which is a readable answer listing no changes.
 */
#include "sync/manifest_delta.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/http/clients.hpp"
#include "platform/http/status.hpp"
#include "platform/http/trusted_hosts.hpp"
#include "platform/http/url.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "transfer/percent_encode.hpp"

namespace ov {

namespace {

using json::field;
using json::Field;
using json::Presence;

struct DeltaEntry {
  std::string path;
};

struct DeltaData {
  std::vector<DeltaEntry> added;
  std::vector<DeltaEntry> modified;
  std::vector<DeltaEntry> removed;
};

struct DeltaResponse {
  std::optional<DeltaData> data;
};

constexpr Field<DeltaEntry> kDeltaEntryFields[] = {field<&DeltaEntry::path>("path", Presence::Default)};
constexpr Field<DeltaData> kDataFields[] = {
    field<&DeltaData::added>("added", Presence::Default),
    field<&DeltaData::modified>("modified", Presence::Default),
    field<&DeltaData::removed>("removed", Presence::Default),
};
constexpr Field<DeltaResponse> kResponseFields[] = {field<&DeltaResponse::data>("data", Presence::Optional)};

constexpr json::RecordSpec<DeltaEntry> kDeltaEntrySpec{"ManifestDeltaEntry", kDeltaEntryFields};
constexpr json::RecordSpec<DeltaData> kDataSpec{"ManifestDelta", kDataFields};
constexpr json::RecordSpec<DeltaResponse> kResponseSpec{"ManifestDeltaResponse", kResponseFields};

// Overloads picked by the type tag, one for each record nested in the response. DeltaResponse has
// none because parse_manifest_delta hands kResponseSpec to the reader directly.
const json::RecordSpec<DeltaEntry>& record_spec(std::type_identity<DeltaEntry>) {
  return kDeltaEntrySpec;
}
const json::RecordSpec<DeltaData>& record_spec(std::type_identity<DeltaData>) { return kDataSpec; }

// Separators are unified before the insert, so "mods\a.jar" and "mods/a.jar" end up as one entry
// of the set.
void add_paths(std::set<std::string>& out, const std::vector<DeltaEntry>& entries) {
  for (const DeltaEntry& e : entries) {
    std::string path = e.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    out.insert(std::move(path));
  }
}

constexpr std::string_view kDelta = log::kCommands;

}  // namespace

Result<ManifestDelta> parse_manifest_delta(std::string_view body) {
  json::TextSource s(body);
  // The shape is checked before the record is read, so a body that is a list or a number fails
  // with an error naming the expected struct.
  if (OV_TRY(s.peek_shape()) != json::Shape::Object) return fail(s.invalid_type("struct ManifestDeltaResponse"));
  const DeltaResponse response = OV_TRY(json::read_record(s, kResponseSpec));
  OV_TRY_VOID(s.finish());
  ManifestDelta delta;
  if (response.data) {
    // Added and modified paths share one set because both must be downloaded; a path in both lists
    // is kept and counted once.
    add_paths(delta.to_fetch, response.data->added);
    add_paths(delta.to_fetch, response.data->modified);
    add_paths(delta.to_remove, response.data->removed);
  }
  return delta;
}

std::string manifest_delta_url(std::string_view base_url, std::string_view from, std::string_view platform) {
  // Trailing slashes are dropped because the fixed path starts with its own.
  std::string origin = http::url_origin(base_url);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin + "/api/manifest/delta?from=" + transfer::percent_encode_segment(from) +
         "&platform=" + transfer::percent_encode_segment(platform);
}

std::optional<ManifestDelta> fetch_manifest_delta(std::string_view base_url, std::string_view from,
                                                  std::string_view platform) {
  const std::string url = manifest_delta_url(base_url, from, platform);
  auto parsed = http::Url::parse(url);
  // `!parsed` has to stay first, since the host check dereferences the parsed address.
  if (!parsed || !http::is_allowed_https_url(*parsed, http::trusted_hosts(), http::kMakerHostCount)) {
    log::warn(kDelta, "Delta refusé (hôte hors whitelist): {}", url);
    return std::nullopt;
  }
  // Starts out as a failure because the variable must outlive the try block that assigns it.
  http::HttpResult<http::Response> response = tl::unexpected(http::Failure{});
  try {
    response = http::shared_http_client().get(*parsed);
  } catch (const std::exception& e) {
    log::info(kDelta, "Delta indisponible (réseau) — full sync: {}", e.what());
    return std::nullopt;
  }
  if (!response) {
    // head_received only picks the log text; both branches give up the delta.
    if (response.error().head_received) {
      log::info(kDelta, "Delta illisible — full sync (fail-soft): {}", http::failure_text(response.error()));
    } else {
      log::info(kDelta, "Delta indisponible (réseau) — full sync: {}", http::failure_text(response.error()));
    }
    return std::nullopt;
  }
  // The range test below would refuse a 404 too; testing it first gives it its own log line.
  if (response->status == 404) {
    log::info(kDelta, "Delta 404 — full sync (fail-soft).");
    return std::nullopt;
  }
  if (response->status < 200 || response->status > 299) {
    log::info(kDelta, "Delta HTTP {} — full sync (fail-soft).", http::status_text(response->status));
    return std::nullopt;
  }
  // The bytes are checked as UTF-8 before parsing, and a bad body becomes an ordinary error so
  // that both cases share the branch below.
  auto delta = text::is_valid_utf8(response->body) ? parse_manifest_delta(response->body)
                                                   : Result<ManifestDelta>(fail("error decoding response body"));
  if (!delta) {
    log::info(kDelta, "Delta illisible — full sync (fail-soft): {}", delta.error().text());
    return std::nullopt;
  }
  log::info(kDelta, "Delta appliqué: {} fichier(s) à (re)télécharger, {} à supprimer.", delta->to_fetch.size(),
            delta->to_remove.size());
  return std::move(*delta);
}

}  // namespace ov
