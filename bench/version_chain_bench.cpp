// load_version_profile over deep inheritsFrom chains (8,000 JSONs of one library each; 500 JSONs that each
// list the same 199 libraries and one more at their own version), beside the floor of reading and parsing the
// same files with nlohmann::json; no outside tool merges a version chain. Median wall times, their ratio, and
// the libraries read and kept.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "figures.hpp"
#include "launch/mod_loader/version_chain.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRounds = 3;

struct Chain {
  const char* name;
  int levels;
  int libraries_per_level;
};

std::string level_id(int level) {
  return "c" + std::to_string(level);
}

fs::path level_file(const fs::path& root, int level) {
  return root / "versions" / level_id(level) / (level_id(level) + ".json");
}

// Level 0 is the launch version, the last one the root. With more than one library a level, every level lists
// the same libraries again, as loaders over one game do, and one at its own version, which displaces its
// parents'.
void write_chain(const fs::path& root, const Chain& chain) {
  for (int level = 0; level < chain.levels; ++level) {
    json libraries = json::array();
    for (int k = 0; k < chain.libraries_per_level; ++k) {
      const std::string name = chain.libraries_per_level == 1 ? fmt::format("bench.level{}:lib:1.0", level)
                               : k == 0                       ? "org.ow2.asm:asm:9." + std::to_string(level)
                                                              : fmt::format("bench.shared:lib{}:1.0", k);
      libraries.push_back({{"name", name}, {"url", "https://maven.example.test/"}});
    }
    json version = {{"id", level_id(level)},
                    {"libraries", libraries},
                    {"arguments", {{"jvm", {"-Dlevel=" + std::to_string(level)}}, {"game", json::array()}}}};
    if (level + 1 < chain.levels) version["inheritsFrom"] = level_id(level + 1);
    const fs::path file = level_file(root, level);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << version.dump();
  }
}

double median_s(const std::function<void()>& run) {
  std::vector<double> times;
  for (int r = 0; r < kRounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return ov::bench::median(times);
}

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / ("ov-chain-bench-" + std::to_string(::getpid()));
  const Chain chains[] = {{"8,000 JSONs of 1 library", 8000, 1}, {"500 JSONs of 200 libraries", 500, 200}};
  int status = 0;
  for (const Chain& chain : chains) {
    const fs::path root = base / std::to_string(chain.levels);
    write_chain(root, chain);
    std::size_t kept = 0;
    bool loaded = true;
    const double ours = median_s([&] {
      auto merged = ov::mod_loader::load_version_profile(root, level_id(0));
      loaded = loaded && merged.has_value();
      if (merged) kept = (*merged)["libraries"].size();
    });
    std::size_t parsed = 0;
    const double floor = median_s([&] {
      parsed = 0;
      for (int level = 0; level < chain.levels; ++level) {
        std::ifstream in(level_file(root, level), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        parsed += json::parse(text)["libraries"].size();
      }
    });
    if (!loaded) {
      std::fprintf(stderr, "the %s chain did not load\n", chain.name);
      status = 1;
    }
    fmt::print("{}: {} libraries read, {} kept\n", chain.name, parsed, kept);
    fmt::print("  read + parse (floor)      {:9.3f} s\n", floor);
    fmt::print("  load_version_profile      {:9.3f} s   ratio {:.2f}; {}\n", ours, ours / floor,
               ov::bench::load_text());
  }
  fs::remove_all(base);
  return status;
}
