/*
 * Hashes a list of files on several threads and returns the sorted names of those whose digest
 * differs from the expected one. Workers claim jobs through one atomic index and add the bytes
 * read to one atomic counter, which the calling thread reports as progress. Each worker writes its
 * own outcome, and these are merged after the threads are joined, so they need no lock.
 */
#include "commands/hash_parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include "commands/file_hash.hpp"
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
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> hashed{0};
  const HashParallelSeams& seams;

  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t running = 0;
};

void parallel_hash_worker(Shared& shared, WorkerOutcome& out) {
  for (;;) {
    const std::size_t position = shared.next.fetch_add(1);
    if (position >= shared.order.size()) return;
    const HashJob& job = shared.jobs[shared.order[position]];
    Result<std::string> digest = shared.seams.hash_file ? shared.seams.hash_file(job.path, &shared.hashed)
                                                        : sha256_file_hex(job.path, &shared.hashed);
    if (!digest) {
      // A hashing error ends this worker alone: the others keep claiming jobs, and the error
      // replaces the names collected so far.
      out.mismatches.clear();
      out.error = std::move(digest).error();
      return;
    }
    if (*digest != job.expected_sha256) out.mismatches.push_back(job.name);
  }
}

void run_worker(Shared& shared, WorkerOutcome& out) {
  try {
    parallel_hash_worker(shared, out);
  } catch (...) {
    // An exception leaving a thread's function would terminate the process, so it is kept as a
    // flag for the caller to report.
    out.panicked = true;
  }
  {
    std::lock_guard lock(shared.mutex);
    --shared.running;
  }
  shared.all_done.notify_all();
}

}  // namespace

// Counts the processors the calling thread may run on, not all those installed. EINVAL means the
// set is too small for the kernel's mask, so its size doubles from 1024; any other failure gives
// 1.
unsigned available_processors() {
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
    const int err = errno;
    CPU_FREE(set);
    if (err != EINVAL) return 1;
  }
  return 1;
}

// At least 1, at most kMaxHashWorkers, and otherwise no more than the jobs: 8 processors with 3
// jobs give at most 3, and 0 jobs still give 1 worker, which finds nothing to claim.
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

  Shared shared{jobs, std::vector<std::size_t>(jobs.size()), {}, {}, seams, {}, {}, 0};
  std::iota(shared.order.begin(), shared.order.end(), std::size_t{0});
  // Largest first, so that a big file is not left for a single worker at the end: sizes 10, 500,
  // 40 give the order 1, 2, 0.
  std::stable_sort(shared.order.begin(), shared.order.end(),
                   [&](std::size_t a, std::size_t b) { return jobs[a].size > jobs[b].size; });

  std::vector<WorkerOutcome> outcomes(workers);
  std::optional<std::string> start_failure;
  {
    // Joined when the scope ends, also when a start fails or the callback throws.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
      {
        std::lock_guard lock(shared.mutex);
        // Counted before the start, because a worker that ended at once would otherwise lower the
        // count below zero.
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
        lock.unlock();
        // The callback runs without the lock so that ending workers are not held up; min keeps the
        // value at total if more bytes were read than announced.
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
  for (WorkerOutcome& outcome : outcomes) {
    // Outcomes are read in worker order, so the first worker with a panic or error decides the
    // answer and the collected names are dropped.
    if (outcome.panicked) return fail(kPanicText);
    if (outcome.error) return fail(std::move(*outcome.error));
    mismatches.insert(mismatches.end(), std::make_move_iterator(outcome.mismatches.begin()),
                      std::make_move_iterator(outcome.mismatches.end()));
  }
  std::sort(mismatches.begin(), mismatches.end());
  return mismatches;
}

}  // namespace ov
