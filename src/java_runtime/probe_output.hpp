// What a Java executable reports about itself: its properties and version line read into a JavaProbeResult.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::java_runtime {

struct JavaProbeResult {
  std::string version;
  std::optional<std::string> architecture;  // "x86_64", "x86" or "aarch64"
  std::optional<std::uint32_t> major;

  bool operator==(const JavaProbeResult&) const = default;
};

// The value of the first line "name = value" (both sides trimmed) whose left side is exactly `name`.
std::optional<std::string> find_java_property(std::string_view text, std::string_view name);

// The major number of a version text: the part before the first "." or "_" as a 32-bit decimal with an
// optional "+"; 1 stands for 8 (the old 1.x naming).
std::optional<std::uint32_t> java_major_of(std::string_view version);

// "os.arch" mapped onto the three architectures the launcher knows; anything else is none.
std::optional<std::string> java_architecture_of(std::string_view os_arch);

// The joined output of "-XshowSettings:properties -version"; nothing without "java.version" and without a
// quoted " version " line. The version loses its terminal sequences and control characters.
std::optional<JavaProbeResult> parse_java_properties(std::string_view text);

}  // namespace ov::java_runtime
