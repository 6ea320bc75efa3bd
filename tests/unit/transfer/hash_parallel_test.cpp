// Parallel hashing: worker counts, largest-first order, sorted mismatches, errors, and progress on the
// caller.
#include "transfer/hash_parallel.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "platform/text/hex.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using ov::HashJob;

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return ov::text::to_hex_lower(md, sizeof md);
}

int task_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Jobs on named pipes: a worker blocks on one until the test lets it through, so the test sees which jobs are
// being read and how many workers wait at once. Each pipe reads as empty.
class PipeJobs {
 public:
  PipeJobs(const stdfs::path& dir, const std::vector<std::uint64_t>& sizes) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const stdfs::path p = dir / ("pipe" + std::to_string(i));
      if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
      jobs.push_back({"p" + std::to_string(i), p, sha256_hex(""), sizes[i]});
    }
  }

  // Lets every pipe through, each as soon as a worker has opened it; returns the job names in that order.
  std::vector<std::string> release_all() {
    std::vector<std::string> order;
    std::vector<bool> done(jobs.size(), false);
    while (order.size() < jobs.size()) {
      bool any = false;
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (done[i]) continue;
        // Opening the writing end without blocking works only while a reader has the pipe open.
        const int fd = ::open(jobs[i].path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);  // the reader sees the end of the file
        done[i] = any = true;
        order.push_back(jobs[i].name);
      }
      if (!any) std::this_thread::yield();
    }
    return order;
  }

  std::vector<HashJob> jobs;
};

TEST(HashFilesParallel, StartsOneWorkerPerProcessorUpToEightAndNoMoreThanJobs) {
  struct Case {
    unsigned processors;
    std::size_t jobs;
    int workers;
  };
  const Case cases[] = {{16, 3, 3}, {16, 100, 8}, {2, 100, 2}, {1, 5, 1}};
  for (const auto& c : cases) {
    ov::test::TempDir dir;
    PipeJobs pipes(dir.path(), std::vector<std::uint64_t>(c.jobs, 1));
    const int baseline = task_count();
    int seen = -1;
    ov::HashParallelSeams seams;
    seams.processors = c.processors;
    // Every worker is blocked on a pipe at the first report, so none has ended yet.
    seams.pause = [&](std::chrono::milliseconds) {
      if (seen >= 0) return;
      seen = task_count() - baseline;
      pipes.release_all();
    };
    auto r = ov::hash_files_parallel(
        pipes.jobs, c.jobs, [](std::uint64_t, std::uint64_t) {}, seams);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(seen, c.workers) << c.processors << " processors, " << c.jobs << " jobs";
  }
  EXPECT_GE(ov::available_processors(), 1u);

  // Workers without a job end at once, so the live count above cannot show a surplus; the rule itself can.
  const Case rule[] = {{16, 3, 3}, {16, 100, 8}, {9, 100, 8}, {2, 100, 2}, {0, 5, 1}, {16, 0, 1}};
  for (const auto& c : rule) {
    EXPECT_EQ(ov::hash_worker_count(c.processors, c.jobs), static_cast<unsigned>(c.workers))
        << c.processors << " processors, " << c.jobs << " jobs";
  }
}

TEST(HashFilesParallel, TakesLargestFirstAndKeepsListOrderForEqualSizes) {
  ov::test::TempDir dir;
  PipeJobs pipes(dir.path(), {10, 1000, 10, 500});
  ov::HashParallelSeams seams;
  seams.processors = 1;
  std::vector<std::string> order;
  std::thread releaser([&] { order = pipes.release_all(); });
  auto r = ov::hash_files_parallel(pipes.jobs, 1520, {}, seams);
  releaser.join();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(order, (std::vector<std::string>{"p1", "p3", "p0", "p2"}));
}

TEST(HashFilesParallel, ListsMismatchesInByteOrderAndFailsOnAnUnreadableFile) {
  ov::test::TempDir dir;
  std::vector<HashJob> jobs;
  const auto add = [&](const std::string& name, const std::string& bytes, std::string expected) {
    const stdfs::path p = dir.path() / std::to_string(jobs.size());
    std::ofstream(p, std::ios::binary) << bytes;
    jobs.push_back({name, p, std::move(expected), bytes.size()});
  };
  std::string upper = sha256_hex("d");
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char ch) { return std::toupper(ch); });
  add("mods/c.jar", "c", sha256_hex("x"));
  add("mods/a.jar", "a", sha256_hex("a"));
  add("mods/\xC3\xA9.jar", "e", sha256_hex("y"));  // UTF-8 bytes sort after 'z'
  add("mods/d.jar", "d", upper);                   // capitals never match
  add("mods/z.jar", "z", sha256_hex("z") + " ");   // nor does a digest with white space
  add("mods/b.jar", std::string(300000, 'b'), sha256_hex("b"));
  ov::HashParallelSeams seams;
  seams.processors = 4;

  auto r = ov::hash_files_parallel(jobs, 0, {}, seams);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (std::vector<std::string>{"mods/b.jar", "mods/c.jar", "mods/d.jar", "mods/z.jar",
                                          "mods/\xC3\xA9.jar"}));

  jobs.insert(jobs.begin() + 2, HashJob{"mods/gone.jar", dir.path() / "gone", sha256_hex(""), 1});
  auto missing = ov::hash_files_parallel(jobs, 0, {}, seams);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

  seams.hash_file = [](const stdfs::path&, std::atomic<std::uint64_t>*) -> ov::Result<std::string> {
    throw std::runtime_error("boom");
  };
  auto panic = ov::hash_files_parallel(jobs, 0, {}, seams);
  ASSERT_FALSE(panic);
  EXPECT_EQ(panic.error().text(), "Panic pendant le hachage parallèle de vérification.");
}

TEST(HashFilesParallel, ReportsCappedProgressOnTheCallingThreadBetweenPauses) {
  ov::test::TempDir dir;
  // The pipe (declared larger) goes to the first worker and holds it; the second hashes 1,000 bytes.
  PipeJobs pipes(dir.path(), {2000});
  std::vector<HashJob> jobs = pipes.jobs;
  const stdfs::path file = dir.path() / "file";
  std::ofstream(file, std::ios::binary) << std::string(1000, 'f');
  jobs.push_back({"file", file, sha256_hex(std::string(1000, 'f')), 1000});

  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> events;
  std::uint64_t last_done = 0;
  bool wrong_thread = false, released = false;
  const ov::HashProgress progress = [&](std::uint64_t done, std::uint64_t total) {
    wrong_thread |= std::this_thread::get_id() != caller;
    EXPECT_LE(done, total);
    EXPECT_GE(done, last_done);
    last_done = done;
    events.push_back("report " + std::to_string(done) + "/" + std::to_string(total));
  };
  ov::HashParallelSeams seams;
  seams.processors = 2;
  seams.pause = [&](std::chrono::milliseconds interval) {
    wrong_thread |= std::this_thread::get_id() != caller;
    events.push_back("pause " + std::to_string(interval.count()));
    // Once the report shows the capped total, let the pipe go (a bound keeps a fault from hanging the test).
    if (!released && (last_done == 10 || events.size() > 200000)) {
      pipes.release_all();
      released = true;
    } else if (!released) {
      std::this_thread::yield();
    }
  };

  auto r = ov::hash_files_parallel(jobs, 10, progress, seams);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(wrong_thread);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(last_done, 10u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].rfind(i % 2 ? "pause 100" : "report ", 0), 0u) << i << ": " << events[i];
  }

  // An empty list still runs one worker; whatever is reported is (0, total).
  std::vector<std::string> empty_reports;
  auto none = ov::hash_files_parallel({}, 7, [&](std::uint64_t d, std::uint64_t t) {
    empty_reports.push_back(std::to_string(d) + "/" + std::to_string(t));
  });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  for (const auto& e : empty_reports) EXPECT_EQ(e, "0/7");
}

}  // namespace
