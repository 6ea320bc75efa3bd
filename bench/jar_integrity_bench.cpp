// verify_jar_integrity over an install of 300 library jars and 200 mods (about 1 GiB, warm cache) beside
// openssl dgst -sha256 with one process per processor over even shares of the bytes, then a compare, and
// beside find | xargs -P<processors> sha256sum with the jars split evenly over the processes, in one run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "digest_checks.hpp"
#include "figures.hpp"
#include "files/file_hash.hpp"
#include "launch/jar_integrity.hpp"
#include "transfer/hash_parallel.hpp"

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("ov-jar-bench-" + std::to_string(::getpid()));
  // The fixed seed gives the same sizes and contents in every run, so results from different runs
  // describe the same install.
  std::mt19937_64 rng(11);
  std::vector<ov::ManifestFile> files;
  std::vector<ov::bench::DigestFile> digests;
  std::uint64_t total = 0;
  std::string block(1 << 20, '\0');
  // Indexes 0 to 299 become libraries and 300 to 499 mods. Four in five sizes add up to 2 MiB to
  // the 64 KiB base and the rest up to 12 MiB, a mean near 0.06 + 0.8 * 1 + 0.2 * 6 = 2.06 MiB, or
  // about 1 GiB for 500 jars.
  for (int i = 0; i < 500; ++i) {
    const bool mod = i >= 300;
    const std::string path = mod ? "mods/mod-" + std::to_string(i) + ".jar"
                                 : "libraries/org/lib" + std::to_string(i) + "/lib-" + std::to_string(i) + ".jar";
    // Sizes from 64 KiB to about 12 MiB, mostly small, as in a modpack.
    const std::uint64_t size = 65536 + (rng() % 100 < 80 ? rng() % (2 << 20) : rng() % (12 << 20));
    const fs::path file = root / path;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t left = size; left > 0;) {
      // Refilled for every chunk, so neither chunks nor jars repeat each other's bytes.
      for (auto& c : block) c = static_cast<char>(rng());
      const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    // Closing flushes the stream; hashing before that could read a file that still lacks its last
    // buffered bytes.
    out.close();
    files.push_back({path, *ov::sha256_file_hex(file), size, "u", std::nullopt});
    digests.push_back({path, size, files.back().sha256});
    total += size;
  }
  const unsigned procs = ov::available_processors();
  // The count per process is rounded up so that xargs starts no more than procs processes: 500
  // jars on 8 processors give (500 + 7) / 8 = 63, that is seven processes with 63 jars and one
  // with 59. Jars are shared by number, not by size.
  const std::string cmd = "cd '" + root.string() + "' && find libraries mods -name '*.jar' -print0 | xargs -0 -P" +
                          std::to_string(procs) + " -n " + std::to_string((files.size() + procs - 1) / procs) +
                          " sha256sum > /dev/null";
  std::system(cmd.c_str());  // warm cache
  double ours = 1e9, tool = 1e9, openssl = 1e9;
  std::vector<double> ratios, old_ratios;
  for (int run = 0; run < 3; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    auto checked = ov::launch::verify_jar_integrity(root, root, files, ov::PerformanceProfile::Standard);
    const double our_run = seconds_since(t0);
    ours = std::min(ours, our_run);
    // The returned count must match the full list, so a check that skipped jars cannot pass as a
    // fast one.
    if (!checked || *checked != files.size()) {
      std::fprintf(stderr, "check failed\n");
      return 1;
    }
    // The digest files go to a sibling of root, which keeps them out of the install being checked;
    // a negative time means failure.
    const double openssl_run = ov::bench::openssl_check(root, digests, root.string() + "-digests", procs);
    if (openssl_run < 0) return 1;
    openssl = std::min(openssl, openssl_run);
    t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return 1;
    const double tool_run = seconds_since(t0);
    tool = std::min(tool, tool_run);
    // Compares times from the same run, against whichever tool was faster in it: 0.50 s beside
    // 0.40 s and 0.60 s gives 1.25. The headline ratio instead uses the best time of each side,
    // which may come from different runs.
    ratios.push_back(our_run / std::min(openssl_run, tool_run));
    old_ratios.push_back(our_run / tool_run);
  }
  const double mib = static_cast<double>(total) / (1 << 20);
  std::printf(
      "%zu jars, %.0f MiB, %u processors: verify_jar_integrity %.3f s (%.0f MiB/s), openssl dgst -sha256 "
      "-P%u %.3f s (%.0f MiB/s), find | xargs -P%u sha256sum %.3f s (%.0f MiB/s); ratio %.2fx the faster "
      "check, per run %s; %s\n",
      files.size(), mib, procs, ours, mib / ours, procs, openssl, mib / openssl, procs, tool, mib / tool,
      ours / std::min(openssl, tool), ov::bench::spread(ratios).c_str(), ov::bench::load_text().c_str());
  std::printf("  beside sha256sum alone: per run %s\n", ov::bench::spread(old_ratios).c_str());
  fs::remove_all(root);
  fs::remove_all(root.string() + "-digests");
  return 0;
}
