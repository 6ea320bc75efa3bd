// The no-op local install check (record read, every file trusted by its status) beside find printing each
// file's size and time over the same tree, at 500 to 32,000 files. Both sides are timed as processes: the
// check runs in a forked child of this program (which already holds the manifest, as the launcher does), find
// is spawned without a shell; median of the warm runs each, alternated, and the bytes hashed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/file_hash.hpp"
#include "sync/local_install_check.hpp"
#include "sync/local_install_manifest.hpp"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTarget = 1.5;

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return (v[v.size() / 2] + v[(v.size() - 1) / 2]) / 2;
}

// Milliseconds from the start of the child to its exit; negative when it failed.
double wait_ms(pid_t pid, Clock::time_point start) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

ov::ModpackManifest make_install(const stdfs::path& root, std::size_t files) {
  ov::ModpackManifest manifest;
  manifest.id = "bench";
  manifest.version = "1.0.0";
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "mods/d%02zu/e%02zu/f%05zu.bin", i % 23, i % 7, i);
    const stdfs::path p = root / name;
    stdfs::create_directories(p.parent_path());
    std::string bytes(512 + i % 3584, '\0');
    for (char& c : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      c = static_cast<char>(state);
    }
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ov::ManifestFile f;
    f.path = name;
    f.sha256 = ov::sha256_file_hex(p).value();
    f.size = bytes.size();
    f.url = name;
    manifest.files.push_back(std::move(f));
  }
  return manifest;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/ov-local-check-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::printf("no-op local install check beside find -printf '%%s %%T@' (both as processes)\n");
  for (const std::size_t files : {500, 2000, 8000, 32000}) {
    const stdfs::path root = stdfs::path(tmpl) / ("install-" + std::to_string(files));
    const ov::ModpackManifest manifest = make_install(root, files);
    if (auto written = ov::write_local_install_manifest(root / ".ombrel-manifest.json", manifest, root,
                                                        manifest.files, ov::PerformanceProfile::Standard);
        !written) {
      std::fprintf(stderr, "record: %s\n", written.error().text().c_str());
      return 1;
    }

    std::atomic<std::uint64_t> hashed{0};
    ov::HashParallelSeams seams;
    seams.hash_file = [&](const stdfs::path& p, std::atomic<std::uint64_t>* counter) {
      hashed += 1;
      return ov::sha256_file_hex(p, counter);
    };
    const auto check = [&]() -> double {
      const auto start = Clock::now();
      const pid_t pid = ::fork();
      if (pid == 0) {
        auto report = ov::check_local_install(root, manifest, "linux-x64", ov::PerformanceProfile::Standard, true,
                                              {}, seams);
        ::_exit(report && report->valid && hashed.load() == 0 ? 0 : 1);
      }
      return wait_ms(pid, start);
    };
    const std::string root_text = root.string();
    const auto find = [&]() -> double {
      std::vector<std::string> args = {"/usr/bin/find", root_text, "-type", "f", "-printf", "%s %T@\n"};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      const auto start = Clock::now();
      pid_t pid = -1;
      const bool spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
      posix_spawn_file_actions_destroy(&actions);
      return wait_ms(spawned ? pid : -1, start);
    };

    // Warm both once, then alternate so the machine's load falls on both alike.
    const int runs = files >= 32000 ? 7 : 15;
    if (check() < 0 || find() < 0) {
      std::fprintf(stderr, "%zu files: a side failed\n", files);
      return 1;
    }
    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
      ours.push_back(check());
      theirs.push_back(find());
    }
    if (*std::min_element(ours.begin(), ours.end()) < 0 || *std::min_element(theirs.begin(), theirs.end()) < 0) {
      std::fprintf(stderr, "%zu files: a run failed (or hashed a file)\n", files);
      return 1;
    }
    // The same check in this process, for the share of the child's start and end.
    std::vector<double> inside;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      auto report = ov::check_local_install(root, manifest, "linux-x64", ov::PerformanceProfile::Standard, true, {},
                                            seams);
      if (!report || !report->valid) return 1;
      inside.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double a = median_ms(ours), b = median_ms(theirs), c = median_ms(inside);
    std::printf("%6zu files: check %8.2f ms (%5.2f us/file; in this process %8.2f ms), find %8.2f ms, ratio %.2f "
                "(target <= %.1f)\n",
                files, a, 1000 * a / files, c, b, a / b, kTarget);
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
  std::error_code ec;
  stdfs::remove_all(tmpl, ec);
  return 0;
}
