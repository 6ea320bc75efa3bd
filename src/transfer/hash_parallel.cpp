/*
 * Hashes a list of files on several threads and returns the names whose SHA-256 is not the
 * expected one. The worker count comes from the affinity mask, lowered by a cgroup CPU quota and
 * by the number of jobs. Workers draw jobs from one sorted list through an atomic index and add up
 * bytes in a shared counter, while the calling thread reports that counter. Each worker writes to
 * its own outcome slot, and the slots are merged only after every thread has been joined.
 */
#include "transfer/hash_parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include "files/file_hash.hpp"
#include "platform/os_error.hpp"

namespace ov {

namespace {

constexpr const char* kPanicText = "Panic pendant le hachage parallèle de vérification.";

// What one worker ended with.
struct WorkerOutcome {
  std::vector<std::string> mismatches;
  std::optional<Error> error;
  bool panicked = false;
};

// Shared by the workers of one call.
struct Shared {
  const std::vector<HashJob>& jobs;
  std::vector<std::size_t> order;
  // Next position in `order`, not in `jobs`; it runs past the end, once per worker that finds the
  // list empty.
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> hashed{0};
  const HashParallelSeams& seams;

  std::mutex mutex;
  std::condition_variable all_done;
  // Guarded by `mutex`: workers not yet ended, counted before their thread starts.
  std::size_t running = 0;
};

// Each fetch_add hands out a position once, so no two workers hash the same file. A worker that
// meets an unreadable file stops there, while the others go on through the list.
void parallel_hash_worker(Shared& shared, WorkerOutcome& out) {
  for (;;) {
    const std::size_t position = shared.next.fetch_add(1);
    if (position >= shared.order.size()) return;
    const HashJob& job = shared.jobs[shared.order[position]];
    Result<std::string> digest = shared.seams.hash_file ? shared.seams.hash_file(job.path, &shared.hashed)
                                                        : sha256_file_hex(job.path, &shared.hashed);
    if (!digest) {
      out.mismatches.clear();
      out.error = std::move(digest).error();
      return;
    }
    if (*digest != job.expected_sha256) out.mismatches.push_back(job.name);
  }
}

// Nothing may leave the thread function, or the process would terminate. The count is lowered
// outside the try so that a worker that threw is counted out too; otherwise the progress loop
// would never end.
void run_worker(Shared& shared, WorkerOutcome& out) {
  try {
    parallel_hash_worker(shared, out);
  } catch (...) {
    out.panicked = true;
  }
  {
    std::lock_guard lock(shared.mutex);
    --shared.running;
  }
  shared.all_done.notify_all();
}

}  // namespace

// "150000 100000" gives (150000 + 99999) / 100000 = 2, and "50000 100000" gives 1. "max" does not
// parse as a number and v1's -1 is not positive, so both mean no limit.
std::optional<unsigned> cgroup_cpu_limit(std::string_view cpu_max) {
  const std::size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota_text = cpu_max.substr(0, space);
  // The parse below must consume the whole text, so the line feed that ends the kernel's file has
  // to go first.
  std::string_view period_text = cpu_max.substr(space + 1);
  while (!period_text.empty() && (period_text.back() == '\n' || period_text.back() == ' ')) period_text.remove_suffix(1);
  long long quota = 0;
  long long period = 0;
  const auto q = std::from_chars(quota_text.data(), quota_text.data() + quota_text.size(), quota);
  const auto p = std::from_chars(period_text.data(), period_text.data() + period_text.size(), period);
  if (q.ec != std::errc() || q.ptr != quota_text.data() + quota_text.size() || p.ec != std::errc() ||
      p.ptr != period_text.data() + period_text.size() || quota <= 0 || period <= 0)
    return std::nullopt;
  return static_cast<unsigned>(std::max<long long>(1, (quota + period - 1) / period));
}

namespace {

// Reads to the end of the stream instead of asking for the size, which is 0 for files under /proc.
std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// The quota of this process's own cgroup (v2, then v1's cpu controller), when there is one.
std::optional<unsigned> own_cgroup_limit() {
  const auto membership = read_small_file("/proc/self/cgroup");
  if (!membership) return std::nullopt;
  std::istringstream lines(*membership);
  std::string line;
  while (std::getline(lines, line)) {
    // A line reads "id:controllers:path". For "0::/app" the colons are at 1 and 2, so the
    // controllers are empty, which marks v2, and the group is "/app".
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (controllers.empty()) {
      if (auto text = read_small_file("/sys/fs/cgroup" + group + "/cpu.max")) return cgroup_cpu_limit(*text);
      // Tried only when the group's own file cannot be opened under this mount; a group file that
      // says "max" already ends the search with no limit.
      if (auto text = read_small_file("/sys/fs/cgroup/cpu.max")) return cgroup_cpu_limit(*text);
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      for (const std::string& base : {"/sys/fs/cgroup/cpu" + group, "/sys/fs/cgroup/cpu,cpuacct" + group}) {
        auto quota = read_small_file(base + "/cpu.cfs_quota_us");
        auto period = read_small_file(base + "/cpu.cfs_period_us");
        if (quota && period) {
          while (!quota->empty() && quota->back() == '\n') quota->pop_back();
          // The quota loses its line feed because it now stands before the space; the period's is
          // stripped by cgroup_cpu_limit.
          return cgroup_cpu_limit(*quota + " " + *period);
        }
      }
    }
  }
  return std::nullopt;
}

unsigned affinity_processors() {
  // Grow the set until it holds every processor the kernel knows of.
  for (int count = 1024; count <= (1 << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (!set) return 1;
    const std::size_t bytes = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(bytes, set);
    if (::sched_getaffinity(0, bytes, set) == 0) {
      const int n = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return n > 0 ? static_cast<unsigned>(n) : 1;
    }
    // Saved before CPU_FREE, which may change errno. EINVAL means the set is smaller than the
    // kernel's mask, so the next turn doubles it.
    const int err = errno;
    CPU_FREE(set);
    if (err != EINVAL) return 1;
  }
  return 1;
}

}  // namespace

unsigned available_processors() {
  const unsigned affinity = affinity_processors();
  const std::optional<unsigned> quota = own_cgroup_limit();
  return quota ? std::min(affinity, *quota) : affinity;
}

// 12 processors and 3 jobs give 3. No jobs still gives 1, a worker that finds the list empty and
// returns.
unsigned hash_worker_count(unsigned processors, std::size_t jobs) {
  std::size_t n = std::max(processors, 1u);
  n = std::min<std::size_t>(n, kMaxHashWorkers);
  n = std::min(n, jobs);
  return static_cast<unsigned>(std::max<std::size_t>(n, 1));
}

Result<std::vector<std::string>> hash_files_parallel(const std::vector<HashJob>& jobs, std::uint64_t total,
                                                     const HashProgress& progress,
                                                     const HashParallelSeams& seams) {
  const unsigned workers =
      hash_worker_count(seams.processors ? seams.processors : available_processors(), jobs.size());

  // The values follow the member order of Shared, so a new member must be added here at the same
  // place.
  Shared shared{jobs, std::vector<std::size_t>(jobs.size()), {}, {}, seams, {}, {}, 0};
  std::iota(shared.order.begin(), shared.order.end(), std::size_t{0});
  // Largest first, so that a big file is not left to one worker at the end while the others idle.
  std::stable_sort(shared.order.begin(), shared.order.end(),
                   [&](std::size_t a, std::size_t b) { return jobs[a].size > jobs[b].size; });

  // Sized before any thread starts: workers keep references to their slots, which a reallocation
  // would break.
  std::vector<WorkerOutcome> outcomes(workers);
  std::optional<std::string> start_failure;
  {
    // Joined when the scope ends, also when a start fails or the callback throws.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
      {
        // Raised before the thread exists, since a quick worker could otherwise lower the count
        // first and wrap it below zero.
        std::lock_guard lock(shared.mutex);
        ++shared.running;
      }
      try {
        threads.emplace_back(run_worker, std::ref(shared), std::ref(outcomes[i]));
      } catch (const std::system_error& e) {
        {
          std::lock_guard lock(shared.mutex);
          --shared.running;
        }
        start_failure =
            "Impossible de démarrer le hachage parallèle de vérification: " + os_error_text(e.code().value());
        break;
      }
    }

    if (progress && !start_failure) {
      std::unique_lock lock(shared.mutex);
      while (shared.running > 0) {
        // The callback and the pause run without the lock, so a slow one does not hold up workers
        // that are ending.
        lock.unlock();
        // Capped because a file may have grown past the size the total was built from.
        progress(std::min(shared.hashed.load(), total), total);
        if (seams.pause) {
          seams.pause(kHashProgressInterval);
          lock.lock();
        } else {
          lock.lock();
          shared.all_done.wait_for(lock, kHashProgressInterval, [&] { return shared.running == 0; });
        }
      }
    }
  }
  if (start_failure) return fail(*start_failure);

  std::vector<std::string> mismatches;
  // Slots are read in start order, so an error in worker 0 wins over an exception in worker 1,
  // whichever came first in time.
  for (WorkerOutcome& outcome : outcomes) {
    if (outcome.panicked) return fail(kPanicText);
    if (outcome.error) return fail(std::move(*outcome.error));
    mismatches.insert(mismatches.end(), std::make_move_iterator(outcome.mismatches.begin()),
                      std::make_move_iterator(outcome.mismatches.end()));
  }
  // Which worker took which file varies between runs; sorting makes the answer the same each time.
  std::sort(mismatches.begin(), mismatches.end());
  return mismatches;
}

}  // namespace ov
