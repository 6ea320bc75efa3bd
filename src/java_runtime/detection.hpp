// Detection of the Java runtimes on the machine: the candidate walk, its records and their JSON writers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "java_runtime/probe_cache.hpp"
#include "platform/json/record_reader.hpp"

namespace ov::java_runtime {

inline constexpr std::uint32_t kRequiredJavaMajor = 21;

struct JavaDetectionRequest {
  std::optional<std::string> configured_path;
};
const json::RecordSpec<JavaDetectionRequest>& record_spec(std::type_identity<JavaDetectionRequest>);

struct DetectedJavaRuntime {
  std::string path;
  std::string version;
  std::optional<std::uint32_t> major;
  std::optional<std::string> architecture;
  bool compatible_architecture = true;
  std::string source;  // "configured", "javaHome", "path" or "custom"
  bool exists = false;
  bool recommended = false;
};

struct JavaDetectionReport {
  std::vector<DetectedJavaRuntime> runtimes;
  std::optional<std::string> configured_path;
  bool auto_install_supported = true;
  std::optional<std::string> message;
};

// Every member, nulls included, in the record's order.
nlohmann::ordered_json to_json(const DetectedJavaRuntime& runtime);
nlohmann::ordered_json to_json(const JavaDetectionReport& report);

inline constexpr std::array<std::string_view, 7> kFixedJavaPaths = {
    "/usr/bin/java",
    "/usr/local/bin/java",
    "/usr/lib/jvm/default-java/bin/java",
    "/usr/lib/jvm/java-17-openjdk-amd64/bin/java",
    "/usr/lib/jvm/java-21-openjdk-amd64/bin/java",
    "/usr/lib/jvm/java-17-openjdk/bin/java",
    "/usr/lib/jvm/java-21-openjdk/bin/java",
};

// What the walk looks at; the environment's values are raw bytes, nothing when unset.
struct DetectionInputs {
  std::optional<std::string> configured_path;
  std::optional<std::string> java_home;
  std::optional<std::string> path;
  std::vector<std::filesystem::path> fixed_paths;
  std::filesystem::path managed_dir;
  JavaProbeCache* cache = &JavaProbeCache::process_wide();
};

// The request, "JAVA_HOME" and "PATH" of this process, the fixed list and the process-wide cache.
DetectionInputs detection_inputs(const JavaDetectionRequest& request, std::filesystem::path managed_dir);

JavaDetectionReport detect_java_runtimes(const DetectionInputs& inputs);

}  // namespace ov::java_runtime
