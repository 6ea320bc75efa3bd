// A writer process killed at varied points never leaves a mixed target, and the next write clears its leftovers.
#include "files/settings_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/kill_child.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using ov::test::read_file;
using ov::test::entry_exists;

namespace stdfs = std::filesystem;

std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 7);
  return s;
}

// Runs in the forked child: rewrites the target with A and B in turn until killed; one byte on `ready` after the
// first finished call tells the parent the loop is running.
[[noreturn]] void rewrite_forever(const stdfs::path& target, const std::string& a, const std::string& b, int ready) {
  for (unsigned long i = 0;; ++i) {
    if (!ov::write_file_if_changed_atomic(target, i % 2 ? a : b)) ::_exit(3);
    if (i == 0 && ::write(ready, "r", 1) != 1) ::_exit(4);
  }
}

TEST(AtomicWriteCrash, KilledWriterLeavesOldOrNewContent) {
  ov::test::TempDir scratch;
  const stdfs::path& dir = scratch.path();
  const stdfs::path target = dir / "install-manifest.json";
  const stdfs::path tmp = dir / ".install-manifest.json.ombrel.tmp";

  // Same length, different in (nearly) every byte: a torn or mixed file equals neither.
  const std::string a = pattern(1 << 20, 0x11);
  const std::string b = pattern(1 << 20, 0x5a3);
  ASSERT_NE(a, b);
  ASSERT_TRUE(ov::write_file_if_changed_atomic(target, a));

  constexpr int kRounds = 40;
  int leftovers = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Delays from a fixed sequence spread the kill over the write, the flush and the rename.
    const auto child = ov::test::kill_child_after([&](int ready) { rewrite_forever(target, a, b, ready); },
                                                  std::chrono::microseconds((round * 7919) % 12000));
    ASSERT_TRUE(child.ready) << "writer failed before its first write, status " << child.status;
    ASSERT_TRUE(child.killed()) << "writer stopped on its own, status " << child.status;

    const std::string now = read_file(target);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": target holds " << now.size() << " mixed bytes";
    if (entry_exists(tmp)) ++leftovers;

    const std::string& next = now == a ? b : a;
    auto r = ov::write_file_if_changed_atomic(target, next);
    ASSERT_TRUE(r) << "round " << round << ": " << r.error().text();
    ASSERT_EQ(read_file(target), next);
    ASSERT_FALSE(entry_exists(tmp)) << "round " << round;
  }
  // Informational: how many kills caught a write before its rename.
  RecordProperty("leftover_temporary_files", leftovers);
  std::printf("%d of %d kills left a temporary file behind\n", leftovers, kRounds);
}

}  // namespace
