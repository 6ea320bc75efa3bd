// The short Java run that tries the chosen garbage collector and its options before the game starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace ov::launch {

inline constexpr std::chrono::seconds kCollectorProbeLimit{5};

// What the player reads of what Java said: its first lines, each cut to a length.
inline constexpr std::size_t kJavaErrorLines = 4;
inline constexpr std::size_t kJavaErrorLineBytes = 240;

struct ProbeAnswer {
  bool accepted = false;
  std::string java_error;  // the first lines of its output and then of its error stream, redacted
};

// Runs java <flags> -Xms16M -Xmx64M -version in a group of its own, its input from nothing and both output
// streams read to their end, each keeping its first process::kCaptureHeadBytes: whether it exited with 0, and
// what it said. The group is killed after the limit, however much it prints.
Result<ProbeAnswer> probe_gc_support(const std::filesystem::path& java,
                                     const std::vector<std::string>& flags);

// The first kJavaErrorLines non-blank lines of the output, without terminal sequences and control characters,
// trimmed, each cut to kJavaErrorLineBytes on a character boundary, joined with " / " and redacted.
std::string java_error_excerpt(std::string_view output);

// Probes the effective collector of the final list with its switch and probe options; nothing to do when no
// collector is switched on. A refusal names the player's collector arguments only when `player_args` holds
// one, and ends with Java's own words.
Status verify_collector(const std::filesystem::path& java, const std::vector<std::string>& jvm_args,
                        const std::vector<std::string>& player_args);

}  // namespace ov::launch
