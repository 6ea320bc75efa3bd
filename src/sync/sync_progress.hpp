// The sync's progress events: the progress record, the running percentage shared by every phase, the events
// and the two local-check callbacks; and the download addresses of the planned files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/runtime/clock.hpp"
#include "transfer/hash_parallel.hpp"
#include "transfer/records.hpp"
#include "trust/manifest.hpp"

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

class Context;

// What every phase of one run shares. The percentage only rises (the final check's reports excepted).
struct SyncProgress {
  double percentage = 0;
  runtime::Clock::time_point start{};  // taken once the plan is complete
  std::uint32_t skipped = 0;           // platform files not planned
  std::uint64_t total_bytes = 0;       // sum of the planned sizes
  std::uint32_t platform_files = 0;

  // The larger of the running value and `value`; a value that is not a number leaves it.
  double raise(double value);
  // Seconds since the start, 0 when the clock reads earlier.
  double elapsed(const runtime::Clock& clock) const;
};

// Each answers the event layer's error; "launcher_error" is fire and forget.
Status emit_download_progress(const Context& ctx, const DownloadProgress& progress);
void emit_launcher_error(const Context& ctx, std::string_view message);
Status emit_download_complete(const Context& ctx);

// "preparing" at 10 when there are bytes to fetch, else "applying" at 99.
Status emit_plan_progress(const Context& ctx, SyncProgress& state);
// "applying" at 99 once the staged files are verified.
Status emit_staged_progress(const Context& ctx, SyncProgress& state, std::uint32_t planned_files);
// "completed" at 100.
Status emit_completed_progress(const Context& ctx, SyncProgress& state);

// The first local check's reports as "verifying" events: at most one per 100 ms on the context's clock, the
// first and the completing report always; failed emissions dropped.
HashProgress verifying_progress_callback(const Context& ctx, SyncProgress& state);
// The final check's reports as "applying" events at 99, every one, the running value untouched.
HashProgress applying_progress_callback(const Context& ctx, const SyncProgress& state);

// The job of one planned file: its `url` as it is when it starts with lower-case "http://" or "https://",
// else under the origin of `base_url` (a leading "/") or under `base_url` itself; refused off the maker's hosts.
Result<transfer::PlanEntry> resolve_file_url(std::string_view base_url, const ManifestFile& file);

// The jobs of the whole plan in its order, or the first refusal.
Result<std::vector<transfer::PlanEntry>> collect_download_urls(const std::vector<ManifestFile>& plan,
                                                               const ModpackManifest& manifest);

}  // namespace ov
