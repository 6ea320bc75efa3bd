// The no-op local install check (record read, every file trusted by its status) beside find printing each
// file's size and time over the same tree, at 500 to 32,000 files. Both sides are small programs spawned
// alike and timed as processes (local_check_run reads the file list and runs the check; find walks the tree);
// median of the warm runs each, alternated. Each side's start on an empty tree is shown, and the check's
// time per file in this process, which stays flat while the check grows linearly, and each side's page faults
// beside what one costs on this machine (a fresh process pays one per page it first touches).
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

constexpr double kTarget = 1.2;

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return (v[v.size() / 2] + v[(v.size() - 1) / 2]) / 2;
}

// The minor page faults of the last program spawn_ms ran.
long g_last_faults = 0;

// The program run without a shell, its output dropped: milliseconds to its exit, negative when it failed.
double spawn_ms(std::vector<std::string> args) {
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
  int status = 0;
  struct rusage usage {};
  if (!spawned || ::wait4(pid, &status, 0, &usage) != pid) return -1;
  g_last_faults = usage.ru_minflt;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Microseconds per page of first touching fresh anonymous memory.
double fault_us() {
  constexpr std::size_t kBytes = 32u << 20;
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    void* p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return -1;
    for (std::size_t at = 0; at < kBytes; at += 4096) static_cast<volatile char*>(p)[at] = 1;
    runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / (kBytes / 4096));
    ::munmap(p, kBytes);
  }
  return median_ms(runs);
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

// The list local_check_run reads: "path\tsha256\tsize" lines.
bool write_list(const stdfs::path& list, const ov::ModpackManifest& manifest) {
  std::ofstream out(list, std::ios::binary);
  for (const ov::ManifestFile& f : manifest.files) out << f.path << '\t' << f.sha256 << '\t' << f.size << '\n';
  return static_cast<bool>(out.flush());
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/ov-local-check-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string runner = OV_LOCAL_CHECK_RUN;
  std::printf("no-op local install check (local_check_run) beside find -printf '%%s %%T@', both spawned\n");

  // What starting each program costs, on an empty tree.
  {
    const stdfs::path empty = stdfs::path(tmpl) / "empty";
    stdfs::create_directories(empty);
    const stdfs::path list = stdfs::path(tmpl) / "empty.list";
    std::ofstream{list};
    std::vector<double> ours, theirs;
    for (int i = 0; i < 21; ++i) {
      ours.push_back(spawn_ms({runner, empty.string(), list.string()}));
      theirs.push_back(spawn_ms({"/usr/bin/find", empty.string(), "-type", "f", "-printf", "%s %T@\n"}));
    }
    std::printf("  start on an empty tree: local_check_run %.2f ms, find %.2f ms\n", median_ms(ours),
                median_ms(theirs));
  }

  std::printf("  a page fault costs %.2f us here\n", fault_us());
  double first_per_file = 0;
  for (const std::size_t files : {500, 2000, 8000, 32000}) {
    const stdfs::path root = stdfs::path(tmpl) / ("install-" + std::to_string(files));
    const stdfs::path list = stdfs::path(tmpl) / ("install-" + std::to_string(files) + ".list");
    const ov::ModpackManifest manifest = make_install(root, files);
    if (auto written = ov::write_local_install_manifest(root / ".ombrel-manifest.json", manifest, root,
                                                        manifest.files, ov::PerformanceProfile::Standard);
        !written || !write_list(list, manifest)) {
      std::fprintf(stderr, "record or list not written\n");
      return 1;
    }

    const std::vector<std::string> check = {runner, root.string(), list.string()};
    const std::vector<std::string> find = {"/usr/bin/find", root.string(), "-type", "f", "-printf", "%s %T@\n"};
    // Warm both once, then alternate so the machine's load falls on both alike.
    const int runs = files >= 32000 ? 9 : 15;
    if (spawn_ms(check) < 0 || spawn_ms(find) < 0) {
      std::fprintf(stderr, "%zu files: a side failed (or the check hashed a file)\n", files);
      return 1;
    }
    std::vector<double> ours, theirs;
    long our_faults = 0, their_faults = 0;
    for (int i = 0; i < runs; ++i) {
      ours.push_back(spawn_ms(check));
      our_faults = g_last_faults;
      theirs.push_back(spawn_ms(find));
      their_faults = g_last_faults;
    }
    if (*std::min_element(ours.begin(), ours.end()) < 0 || *std::min_element(theirs.begin(), theirs.end()) < 0) {
      std::fprintf(stderr, "%zu files: a run failed (or hashed a file)\n", files);
      return 1;
    }
    std::vector<double> inside;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      auto report = ov::check_local_install(root, manifest, "linux-x64", ov::PerformanceProfile::Standard, true);
      if (!report || !report->valid) return 1;
      inside.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double a = median_ms(ours), b = median_ms(theirs), c = median_ms(inside);
    const double per_file = 1000 * c / files;
    if (first_per_file == 0) first_per_file = per_file;
    std::printf("%6zu files: check %8.2f ms, find %8.2f ms, ratio %.2f (target <= %.1f); in this process "
                "%8.2f ms, %5.2f us/file (%.2fx the 500-file figure; linear: 1)\n",
                files, a, b, a / b, kTarget, c, per_file, per_file / first_per_file);
    std::printf("              page faults: check %ld, find %ld\n", our_faults, their_faults);
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
  std::error_code ec;
  stdfs::remove_all(tmpl, ec);
  return 0;
}
