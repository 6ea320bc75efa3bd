// Parallel hashing of a file tree: makes the tree, or hashes the files of a sha256sum listing with
// hash_files_parallel and prints the time and MB/s (10^6 bytes per second).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "transfer/hash_parallel.hpp"

namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t kMinSize = 1024;
constexpr std::uint64_t kMaxSize = 64ull << 20;

// Half the bytes in 64 MiB files (a few resource packs), the rest spread log-uniformly from 1 KiB up to the
// bound that makes the sizes add up to `total` (configs and jars); the remainder of rounding goes to the
// largest files that can take it.
std::vector<std::uint64_t> tree_sizes(std::size_t files, std::uint64_t total) {
  const std::size_t big = std::min<std::size_t>(files / 2, total / 2 / kMaxSize);
  const std::size_t small = files - big;
  const auto sizes_for = [&](double bound) {
    std::vector<std::uint64_t> out(files, kMaxSize);
    for (std::size_t i = 0; i < small; ++i) {
      const double x = small > 1 ? static_cast<double>(i) / static_cast<double>(small - 1) : 1.0;
      out[i] = static_cast<std::uint64_t>(static_cast<double>(kMinSize) * std::pow(bound / kMinSize, x));
    }
    return out;
  };
  const auto sum = [](const std::vector<std::uint64_t>& v) {
    return std::accumulate(v.begin(), v.end(), 0ull);
  };
  double lo = kMinSize, hi = kMaxSize;
  for (int i = 0; i < 200; ++i) {
    const double mid = std::sqrt(lo * hi);
    (sum(sizes_for(mid)) > total ? hi : lo) = mid;
  }
  std::vector<std::uint64_t> sizes = sizes_for(lo);
  std::int64_t rest = static_cast<std::int64_t>(total) - static_cast<std::int64_t>(sum(sizes));
  for (std::size_t i = small; i-- > 0 && rest != 0;) {
    const std::int64_t room = rest > 0 ? static_cast<std::int64_t>(kMaxSize - sizes[i])
                                       : -static_cast<std::int64_t>(sizes[i] - kMinSize);
    const std::int64_t take = rest > 0 ? std::min(rest, room) : std::max(rest, room);
    sizes[i] = static_cast<std::uint64_t>(static_cast<std::int64_t>(sizes[i]) + take);
    rest -= take;
  }
  return sizes;
}

int make_tree(const stdfs::path& dir, std::size_t files, std::uint64_t total) {
  std::vector<std::uint64_t> sizes = tree_sizes(files, total);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Names do not follow sizes, so a listing in name order is mixed.
  for (std::size_t i = sizes.size(); i > 1; --i) std::swap(sizes[i - 1], sizes[next() % i]);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "d%02zu/f%05zu.bin", i % 37, i);
    const stdfs::path p = dir / name;
    stdfs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    for (std::uint64_t left = sizes[i]; left > 0;) {
      for (auto& w : block) w = next();
      const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * sizeof block[0]);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      left -= n;
    }
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", p.c_str());
      return 1;
    }
  }
  return 0;
}

// Lines "<64 hex>  <path>" as sha256sum writes them.
int hash_listing(const char* listing) {
  std::ifstream in(listing);
  std::vector<ov::HashJob> jobs;
  std::uint64_t total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 67) continue;
    ov::HashJob job{line.substr(66), line.substr(66), line.substr(0, 64), 0};
    struct stat st {};
    if (::stat(job.path.c_str(), &st) != 0) {
      std::perror(job.path.c_str());
      return 1;
    }
    job.size = static_cast<std::uint64_t>(st.st_size);
    total += job.size;
    jobs.push_back(std::move(job));
  }
  std::uint64_t reports = 0;
  const auto start = std::chrono::steady_clock::now();
  auto r = ov::hash_files_parallel(jobs, total, [&](std::uint64_t, std::uint64_t) { ++reports; });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  std::printf("%zu files, %llu bytes, %zu mismatches, %llu reports, %.3f s, %.1f MB/s\n", jobs.size(),
              static_cast<unsigned long long>(total), r->size(), static_cast<unsigned long long>(reports),
              took.count(), static_cast<double>(total) / 1e6 / took.count());
  return r->empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 5) {
    return make_tree(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
  }
  if (mode == "hash" && argc == 3) return hash_listing(argv[2]);
  std::fprintf(stderr, "usage: %s make DIR FILES TOTAL_BYTES | %s hash SHA256SUM_LISTING\n", argv[0],
               argv[0]);
  return 2;
}
