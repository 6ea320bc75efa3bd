// How the benchmarks print what they measured: the spread of per-round ratios and the machine's load beside
// it.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/core.h>

namespace ov::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// "min a median b max c" of the rounds' ratios.
inline std::string spread(std::vector<double> ratios) {
  if (ratios.empty()) return "no rounds";
  std::sort(ratios.begin(), ratios.end());
  return fmt::format("min {:.2f} median {:.2f} max {:.2f}", ratios.front(), median(ratios), ratios.back());
}

// The load averages over 1, 5 and 15 minutes: other work on the machine weighs on every figure.
inline std::string load_text() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "load unknown";
  return fmt::format("load {:.1f} {:.1f} {:.1f}", load[0], load[1], load[2]);
}

}  // namespace ov::bench
