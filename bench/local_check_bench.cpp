// The no-op local install check of a 5,000-file install (record read, every file trusted by its status) beside
// find printing each file's size and time over the same tree; median of 20 warm runs each, and the bytes hashed.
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

#include "commands/file_hash.hpp"
#include "sync/local_install_check.hpp"
#include "sync/local_install_manifest.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 5000;
constexpr int kRuns = 20;

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return (v[v.size() / 2] + v[(v.size() - 1) / 2]) / 2;
}

template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/ov-local-check-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const stdfs::path root = stdfs::path(tmpl) / "install";

  ov::ModpackManifest manifest;
  manifest.id = "bench";
  manifest.version = "1.0.0";
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i < kFiles; ++i) {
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
  if (auto written = ov::write_local_install_manifest(root / ".ombrel-manifest.json", manifest, root,
                                                      manifest.files, ov::PerformanceProfile::Standard);
      !written) {
    std::fprintf(stderr, "record: %s\n", written.error().text().c_str());
    return 1;
  }

  std::atomic<std::uint64_t> hashed{0};
  ov::HashParallelSeams seams;
  seams.hash_file = [&](const stdfs::path& p, std::atomic<std::uint64_t>* counter) {
    auto digest = ov::sha256_file_hex(p, counter);
    std::error_code ec;
    hashed += stdfs::file_size(p, ec);
    return digest;
  };
  const auto check = [&] {
    auto report = ov::check_local_install(root, manifest, "linux-x64", ov::PerformanceProfile::Standard, true, {},
                                          seams);
    if (!report || !report->valid) {
      std::fprintf(stderr, "check failed\n");
      std::exit(1);
    }
  };
  const std::string find = "find '" + root.string() + "' -type f -printf '%s %T@\\n' >/dev/null";

  // Warm both once, then alternate so the machine's load falls on both alike.
  check();
  if (std::system(find.c_str()) != 0) return 1;
  std::vector<double> ours, theirs;
  for (int i = 0; i < kRuns; ++i) {
    ours.push_back(time_ms(check));
    theirs.push_back(time_ms([&] { (void)std::system(find.c_str()); }));
  }
  const double a = median_ms(ours), b = median_ms(theirs);
  std::printf("files: %zu\n", kFiles);
  std::printf("check_local_install (shortcut): %.2f ms median of %d\n", a, kRuns);
  std::printf("find -printf size and time:     %.2f ms median of %d\n", b, kRuns);
  std::printf("ratio: %.2f (target <= 2.0)\n", a / b);
  std::printf("bytes hashed: %llu\n", static_cast<unsigned long long>(hashed.load()));
  std::error_code ec;
  stdfs::remove_all(tmpl, ec);
  return hashed.load() == 0 ? 0 : 1;
}
