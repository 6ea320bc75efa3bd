// The Java probe: runs an executable with "-XshowSettings:properties -version" under a hard time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "java_runtime/probe_cache.hpp"
#include "java_runtime/probe_output.hpp"

namespace ov::java_runtime {

// Bytes kept of each output stream; the stream is not read further.
inline constexpr std::size_t kProbeStreamCap = 65536;

struct ProbeLimits {
  // From the probe's start until the child's whole group is killed.
  std::chrono::milliseconds run{5000};
  // After the exit, for each of the two streams' output in turn.
  std::chrono::milliseconds output_wait{250};
};

// Never fails with a text: a missing file, a start failure, a hang, a bad exit or unreadable output all give
// nothing. The canonical path is both the program that runs and the cache key.
std::optional<JavaProbeResult> probe_java(const std::filesystem::path& executable, bool use_cache);
// The same with a cache of the caller's (none: no cache) and limits tests can shorten.
std::optional<JavaProbeResult> probe_java_with(const std::filesystem::path& executable, JavaProbeCache* cache,
                                               const ProbeLimits& limits = {});

struct JavaRuntimeVersion {
  std::string version;
  std::optional<std::uint32_t> major;
};
// probe_java without the cache, the architecture dropped.
std::optional<JavaRuntimeVersion> probe_java_runtime(const std::filesystem::path& executable);

}  // namespace ov::java_runtime
