/*
 * Maps the JSON of a sync command to a typed request through a table of fields, and writes a run's
 * answer back as an ordered object. The reader takes names and presence rules from the table, so a
 * new request member needs its own row there.
 */
#include "sync/sync_request.hpp"

namespace ov {

namespace {

constexpr json::Field<SyncRequest> kSyncRequestFields[] = {
    json::field<&SyncRequest::manifest>("manifest", json::Presence::Required),
    json::field<&SyncRequest::manifest_raw>("manifestRaw", json::Presence::Optional),
    json::field<&SyncRequest::install_path>("installPath", json::Presence::Required),
    json::field<&SyncRequest::platform>("platform", json::Presence::Required),
    json::field<&SyncRequest::delta_updates>("deltaUpdates", json::Presence::Required),
    json::field<&SyncRequest::concurrency>("concurrency", json::Presence::Optional),
    json::field<&SyncRequest::performance_profile>("performanceProfile", json::Presence::Default),
};
constexpr json::RecordSpec<SyncRequest> kSyncRequestSpec{"SyncRequest", kSyncRequestFields};

}  // namespace

// The table and the spec have static storage, so the returned reference stays valid for the whole
// program.
const json::RecordSpec<SyncRequest>& record_spec(std::type_identity<SyncRequest>) { return kSyncRequestSpec; }

Result<SyncRequest> deserialize_sync_request(const json::Value& value) { return json::read_value<SyncRequest>(value); }

nlohmann::ordered_json serialize_sync_result(const SyncResult& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The object keeps insertion order, so the order of these statements is the order of the output.
  out["installedPath"] = r.installed_path;
  out["downloadedFiles"] = r.downloaded_files;
  out["skippedFiles"] = r.skipped_files;
  out["removedFiles"] = r.removed_files;
  out["manifestPath"] = r.manifest_path;
  return out;
}

}  // namespace ov
