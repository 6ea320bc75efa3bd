// One planned file fetched by ranged GETs into its ".tmp" sibling, resumed after cuts, and given its final
// name only once its size and SHA-256 match the plan.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/worker_pool.hpp"
#include "transfer/paths.hpp"
#include "transfer/records.hpp"

namespace ov::transfer {

inline constexpr std::uint64_t kSingleRequestMax = 1'048'576;  // inclusive
inline constexpr std::uint64_t kEightChunksAbove = 16'777'216;
inline constexpr std::uint64_t kMinChunk = 262'144;
inline constexpr int kAttempts = 4;

// What every transfer of one run shares.
struct TransferContext {
  std::shared_ptr<const http::Client> client;
  // At most this many requests in flight across the run; a permit is held for one request attempt.
  std::shared_ptr<runtime::FifoSemaphore> requests;
  // Where the chunk tasks of large files run.
  runtime::WorkerPool* chunk_tasks = nullptr;
  // Paces the back-off sleeps and times the speed of each request.
  runtime::Clock* clock = nullptr;
  // Once set, no new attempt or request starts and the requests in flight end.
  const std::atomic<bool>* stop = nullptr;
  // Where each file goes under the staging root; without one, resolve_destination.
  const DestinationResolver* destinations = nullptr;
};

inline constexpr const char* kTransferStopped = "Téléchargement arrêté.";

inline bool stop_requested(const std::atomic<bool>* stop) { return stop && stop->load(); }

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  bool operator==(const ByteRange&) const = default;
};

// 4 ranges (8 above 16 MiB, fewer when the player's setting is lower) of at least 256 KiB, plus a short last
// one when the size does not divide evenly.
std::vector<ByteRange> chunk_ranges(std::uint64_t size, std::optional<std::uint32_t> concurrency);

// Fetches one entry under `root` (canonical). The caller holds the entry's file slot for the whole call.
Status download_file_task(const std::filesystem::path& root, const PlanEntry& entry,
                          std::optional<std::uint32_t> concurrency, const ProgressSender& progress,
                          const TransferContext& context);

// Fetches [start, end) of `tmp` in up to four requests, each resuming after the bytes the last one wrote.
Status download_chunk_task(const PlanEntry& entry, const std::filesystem::path& tmp,
                           const ProgressSender& progress, std::atomic<std::uint64_t>& shared,
                           std::uint64_t start, std::uint64_t end, const TransferContext& context);

// One GET of bytes [start, end) written at their offsets of `tmp`. `shared` counts the bytes of every request
// of the file's attempt; `written` those of this request, also after a failure.
Status http_get_range(const std::filesystem::path& tmp, std::uint64_t start, std::uint64_t end,
                      const http::Client& client, const PlanEntry& entry, const ProgressSender& progress,
                      std::atomic<std::uint64_t>& shared, std::uint64_t& written, int attempt,
                      runtime::Clock& clock, const std::atomic<bool>* stop = nullptr);

// Checks size and lowercase SHA-256, then renames `tmp` over `destination`. Never removes `tmp` itself; a
// link at `tmp` is never verified.
Status verify_and_commit_file(const std::filesystem::path& tmp, const std::filesystem::path& destination,
                              std::string_view expected_sha256, std::uint64_t expected_size);

#ifdef OV_TEST_PROFILE
// Asked before each write(2) into a temporary file with the file, its offset and the bytes about to be
// written: answers how many of them the write takes (at least 1), or -errno to fail it as the system would.
using DownloadWriteHook =
    std::function<long(const std::filesystem::path& tmp, std::uint64_t offset, std::size_t length)>;
// Set it while no download runs; an empty hook removes it.
void set_download_write_hook(DownloadWriteHook hook);
// Asked before each open(2) of a temporary file for writing: 0 lets it run, an errno fails it as the system
// would. Set and removed as the write hook is.
using DownloadOpenHook = std::function<int(const std::filesystem::path& tmp)>;
void set_download_open_hook(DownloadOpenHook hook);
#endif

}  // namespace ov::transfer
