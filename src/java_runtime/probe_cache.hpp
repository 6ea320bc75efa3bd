// The identity of a Java runtime's files and the process-wide cache of probe results it keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "java_runtime/probe_output.hpp"
#include "platform/runtime/clock.hpp"

namespace ov::java_runtime {

// One regular file at one moment.
struct FileStamp {
  std::filesystem::path canonical_path;
  std::int64_t mtime_sec = 0;
  std::uint32_t mtime_nsec = 0;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
};

// The executable, the runtime's "release" file and its JVM library, in that order.
using JavaProbeFingerprint = std::vector<FileStamp>;

// The stamp of a regular file (links followed), or nothing.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path);

// Nothing when the runtime home (two levels above the executable) lacks "release" or a JVM library.
std::optional<JavaProbeFingerprint> java_probe_fingerprint(const std::filesystem::path& canonical_executable);

// Same length, and every pair agrees in path (component-wise), size, times, device and inode.
bool probe_cache_key_equal(const JavaProbeFingerprint& a, const JavaProbeFingerprint& b);

// Results by canonical executable path, kept 30 seconds while the fingerprint holds.
class JavaProbeCache {
 public:
  static constexpr std::chrono::seconds kMaxAge{30};

  explicit JavaProbeCache(runtime::Clock& clock = runtime::steady_clock()) : clock_(clock) {}

  // The one the detection command shares with every cached probe of the process.
  static JavaProbeCache& process_wide();

  // A copy of the stored result when it is younger than 30 s and stored under an equal fingerprint.
  std::optional<JavaProbeResult> lookup(const std::filesystem::path& key, const JavaProbeFingerprint& fingerprint,
                                        const std::function<void()>& on_hit = {});
  // Drops every entry 30 s old or older, then stores this one.
  void store(const std::filesystem::path& key, JavaProbeFingerprint fingerprint, JavaProbeResult result);

 private:
  struct Entry {
    JavaProbeFingerprint fingerprint;
    JavaProbeResult result;
    runtime::Clock::time_point stored_at;
  };
  bool young(const Entry& entry, runtime::Clock::time_point now) const;

  runtime::Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace ov::java_runtime
