// The request of "download_modpack", "sync_modpack" and "repair_modpack", and the answer of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json/record_reader.hpp"
#include "trust/manifest.hpp"

namespace ov {

struct SyncRequest {
  ModpackManifest manifest;  // read, never used: the run works from manifest_raw once verified
  std::optional<std::string> manifest_raw;
  std::string install_path;
  std::string platform;
  bool delta_updates = false;
  std::optional<std::uint32_t> concurrency;
  PerformanceProfile performance_profile = PerformanceProfile::Standard;
};

const json::RecordSpec<SyncRequest>& record_spec(std::type_identity<SyncRequest>);

// Null only for `manifestRaw` and `concurrency`; `performanceProfile` absent reads as "standard".
Result<SyncRequest> deserialize_sync_request(const json::Value& value);

struct SyncResult {
  std::string installed_path;
  std::uint32_t downloaded_files = 0;
  std::uint32_t skipped_files = 0;
  std::uint32_t removed_files = 0;
  std::string manifest_path;
};

// {"installedPath", "downloadedFiles", "skippedFiles", "removedFiles", "manifestPath"} in this order.
nlohmann::ordered_json serialize_sync_result(const SyncResult& result);

}  // namespace ov
