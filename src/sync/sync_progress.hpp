// The sync's hand-off to the download engine and its progress events: the progress record and the download
// addresses of the planned files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest.hpp"
#include "platform/error.hpp"
#include "transfer/records.hpp"

namespace ov {

struct DownloadProgress {
  std::string current_file;
  double percentage = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double speed = 0;
  double elapsed = 0;
  double remaining = 0;
  std::uint32_t completed_files = 0;
  std::uint32_t total_files = 0;
  std::string status;  // "verifying", "preparing", "downloading", "applying" or "completed"
};

// The "download_progress" payload, members in their fixed order; a float that is not finite is null.
nlohmann::ordered_json download_progress_to_json(const DownloadProgress& progress);

// The job of one planned file: its `url` as it is when it starts with lower-case "http://" or "https://",
// else under the origin of `base_url` (a leading "/") or under `base_url` itself; refused off the maker's hosts.
Result<transfer::PlanEntry> resolve_file_url(std::string_view base_url, const ManifestFile& file);

// The jobs of the whole plan in its order, or the first refusal.
Result<std::vector<transfer::PlanEntry>> collect_download_urls(const std::vector<ManifestFile>& plan,
                                                               const ModpackManifest& manifest);

}  // namespace ov
