// A process applying transactions, killed at varied points, never loses a file: each target holds its old or
// its new content, never nothing.
#include "transfer/transaction.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/kill_child.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;

const std::vector<std::string> kPaths = {"mods/m0.jar",         "mods/m1.jar",          "config/c2.toml",
                                         "config/deep/c3.json", "resourcepacks/r4.zip", "m5.txt"};

// Version 'A' or 'B' of file i; versions and files all differ, so a swap or a torn file is seen.
std::string content(char version, std::size_t i) {
  return std::string(4096 + i * 97, static_cast<char>(version + 2 * i)) + version + std::to_string(i);
}

std::optional<std::string> read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs in the forked child: stages the other version of every file and applies it, until killed. Staging is a
// hard link to a prepared copy, so most of the time goes to the transaction itself. One byte on `ready` after the
// first commit tells the parent the loop is running.
[[noreturn]] void flip_forever(const stdfs::path& install, const stdfs::path& prepared, int ready) {
  const stdfs::path staging = install / ".ombrel-staging" / "pending";
  for (std::size_t i = 0; i < kPaths.size(); ++i) stdfs::create_directories((staging / kPaths[i]).parent_path());
  for (unsigned long n = 0;; ++n) {
    const char next = read(install / kPaths[0]) == content('A', 0) ? 'B' : 'A';
    for (std::size_t i = 0; i < kPaths.size(); ++i) {
      const stdfs::path from = prepared / std::string(1, next) / std::to_string(i);
      if (::link(from.c_str(), (staging / kPaths[i]).c_str()) != 0) ::_exit(2);
    }
    if (!ov::apply_transaction(install, staging, kPaths)) ::_exit(3);
    if (n == 0 && ::write(ready, "r", 1) != 1) ::_exit(4);
  }
}

TEST(TransactionCrash, KilledTransactionsLeaveEveryTargetOldOrNew) {
  const stdfs::path tmpl = ov::test::make_scratch_dir("ov-txcrash");
  const stdfs::path install = tmpl / "install";
  const stdfs::path prepared = tmpl / "prepared";
  for (char version : {'A', 'B'}) {
    for (std::size_t i = 0; i < kPaths.size(); ++i) {
      write(prepared / std::string(1, version) / std::to_string(i), content(version, i));
    }
  }

  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    stdfs::remove_all(install);
    for (std::size_t i = 0; i < kPaths.size(); ++i) write(install / kPaths[i], content('A', i));

    // Delays from a fixed sequence spread the kills over staging, the moves and the backup's removal.
    const auto child = ov::test::kill_child_after([&](int ready) { flip_forever(install, prepared, ready); },
                                                  std::chrono::microseconds((round * 7919) % 3000));
    ASSERT_TRUE(child.ready) << "child failed before its first commit, status " << child.status;
    ASSERT_TRUE(child.killed()) << "child stopped on its own, status " << child.status;

    std::string seen;
    for (std::size_t i = 0; i < kPaths.size(); ++i) {
      const auto now = read(install / kPaths[i]);
      ASSERT_TRUE(now) << "round " << round << ": " << kPaths[i] << " is missing";
      if (*now == content('A', i)) {
        seen += 'A';
      } else if (*now == content('B', i)) {
        seen += 'B';
      } else {
        FAIL() << "round " << round << ": " << kPaths[i] << " holds " << now->size() << " foreign bytes";
      }
    }
    // Files are moved in list order: new content up to the file in flight, old content after it.
    std::string runs = seen;
    runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
    ASSERT_LE(runs.size(), 2u) << "round " << round << ": " << seen;
  }
}

}  // namespace
