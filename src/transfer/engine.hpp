// The download engine: the bundle step, then every remaining plan entry fetched per file under the permit
// pools, into the sync's staging folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/worker_pool.hpp"
#include "transfer/records.hpp"

namespace ov::transfer {

inline constexpr std::uint64_t kSmallFileBelow = 262'144;
inline constexpr std::size_t kSmallFileSlots = 24;
inline constexpr std::size_t kLargeFileSlots = 8;
inline constexpr std::size_t kRequestPermits = 32;

// What the sync hands over for one run.
struct PlanDownload {
  std::vector<PlanEntry> entries;  // still to fetch, in plan order; may be empty
  std::string base_url;            // the manifest's baseUrl
  std::string platform;
  std::filesystem::path staging;             // must exist
  std::optional<std::string> from;           // the version installed; absent on a repair or a first install
  std::optional<std::uint32_t> concurrency;  // the player's setting; 0 counts as absent
  ProgressSender progress;                   // dropped when the run ends, which closes the channel
  // Set by the caller to end the run early: nothing new starts, the requests in flight end, and the run
  // answers kTransferStopped once every file has ended.
  std::shared_ptr<const std::atomic<bool>> stop;
};

// Fetches the bundle (when `from` is given), then every entry it did not stage. Success means every entry is
// staged and verified under its final name; the error is given once every file started has ended: the first
// full disk in plan order, else the first failing entry's text. Once a file ends on a full disk no further
// file starts. `blocking` runs the bundle's extraction; `clock` paces the retries.
Status download_plan_files(PlanDownload plan, runtime::WorkerPool& blocking,
                           runtime::Clock& clock = runtime::steady_clock());

// The file slots as workers over the plan: runs job(i) for every index, each kind of file taken in plan
// order, at most `small` small and `large` large jobs at once, and at most `player` in all when set (admitted
// in plan order, an admitted job waiting for its kind's slot). A job answers whether the plan goes on: once
// one answers false no job starts any more, and those running end as they do. Returns once every job started
// has ended; jobs must not throw.
struct FileSlots {
  std::size_t small = kSmallFileSlots;
  std::size_t large = kLargeFileSlots;
  std::optional<std::size_t> player;
};
void run_in_file_slots(const std::vector<bool>& is_large, const FileSlots& slots,
                       const std::function<bool(std::size_t)>& job);

}  // namespace ov::transfer
