// SHA-256 checks of many files on up to 8 threads, largest files first, with progress on the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace ov {

struct HashJob {
  std::string name;  // reported on a mismatch; the callers put the manifest path here
  std::filesystem::path path;
  std::string expected_sha256;  // 64 lowercase hexadecimal characters; compared byte for byte
  std::uint64_t size = 0;       // orders the jobs
};

// (bytes hashed so far, capped at the total; the total)
using HashProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Replaceable parts, for tests and benchmarks.
struct HashParallelSeams {
  unsigned processors = 0;  // 0: the processors of the affinity mask
  // Stands in for the wait between two progress reports (by default up to the interval, ended early once
  // every worker is done).
  std::function<void(std::chrono::milliseconds interval)> pause;
  // Stands in for sha256_file_hex.
  std::function<Result<std::string>(const std::filesystem::path&, std::atomic<std::uint64_t>*)> hash_file;
};

inline constexpr unsigned kMaxHashWorkers = 8;
inline constexpr std::chrono::milliseconds kHashProgressInterval{100};

// The processors the affinity mask allows this process, lowered to the cgroup's CPU quota rounded up; 1 when
// the mask cannot be read.
unsigned available_processors();

// The processors a cgroup quota grants: "max 100000" or a v2 cpu.max text gives its quota over its period
// rounded up; nothing when unlimited or unreadable. v1 passes its two numbers the same way ("quota period").
std::optional<unsigned> cgroup_cpu_limit(std::string_view cpu_max);

// At most 8, at most one per job, at least 1.
unsigned hash_worker_count(unsigned processors, std::size_t jobs);

// The names whose digest differs, in ascending byte order; or the first failing worker's error in start order
// (a file that cannot be read gives the system's text). `progress`, when set, is called on this thread every
// 100 ms while a worker runs, never after the last one ended.
Result<std::vector<std::string>> hash_files_parallel(const std::vector<HashJob>& jobs, std::uint64_t total,
                                                     const HashProgress& progress = {},
                                                     const HashParallelSeams& seams = {});

}  // namespace ov
