// The engine benchmarks' plan: file sizes from 1 KiB to 64 MiB, most of them small, and distinct bytes per file.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace ov::bench {

namespace stdfs = std::filesystem;

constexpr std::uint64_t kMinSize = 1 << 10;
constexpr std::uint64_t kMaxSize = 64ull << 20;

// Sizes from 1 KiB to 64 MiB, most of them small, adding up to about `total`: 1 KiB * 65536^(r^p), p chosen
// by bisection, the largest set to 64 MiB.
inline std::vector<std::uint64_t> plan_sizes(std::size_t count, std::uint64_t total) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  std::vector<double> r(count);
  for (auto& x : r) x = uni(gen);
  auto sizes_for = [&](double p) {
    std::vector<std::uint64_t> out;
    for (double x : r)
      out.push_back(static_cast<std::uint64_t>(double(kMinSize) * std::pow(65536.0, std::pow(x, p))));
    *std::max_element(out.begin(), out.end()) = kMaxSize;
    return out;
  };
  auto sum = [](const std::vector<std::uint64_t>& v) {
    std::uint64_t s = 0;
    for (auto x : v) s += x;
    return s;
  };
  double lo = 0.01, hi = 200.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = std::sqrt(lo * hi);
    (sum(sizes_for(mid)) > total ? lo : hi) = mid;
  }
  return sizes_for(hi);
}

// Distinct bytes per file: one random MiB read from a file-dependent offset.
inline void write_file(const stdfs::path& path, std::uint64_t size, const std::string& block, std::size_t seed) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::uint64_t offset = (seed * 7919) % block.size();
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() - offset);
    out.write(block.data() + offset, std::streamsize(n));
    done += n;
    offset = 0;
  }
}

inline std::string random_block() {
  std::string block(1 << 20, '\0');
  std::mt19937_64 gen(5);
  for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(block.data() + i, &v, 8);
  }
  return block;
}

}  // namespace ov::bench
