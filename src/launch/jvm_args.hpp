// The JVM arguments of a launch: the player's arguments filtered, the G1 tuning sets, stack size, encodings,
// heap, natives properties and one collector.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/manifest.hpp"

namespace ov::launch {

inline constexpr std::array<std::string_view, 19> kG1StandardFlags = {
    "-XX:+UseG1GC",
    "-XX:+ParallelRefProcEnabled",
    "-XX:MaxGCPauseMillis=130",
    "-XX:+UnlockExperimentalVMOptions",
    "-XX:+DisableExplicitGC",
    "-XX:+AlwaysPreTouch",
    "-XX:G1NewSizePercent=28",
    "-XX:G1MaxNewSizePercent=40",
    "-XX:G1HeapRegionSize=16M",
    "-XX:G1ReservePercent=15",
    "-XX:G1HeapWastePercent=5",
    "-XX:G1MixedGCCountTarget=3",
    "-XX:InitiatingHeapOccupancyPercent=20",
    "-XX:G1MixedGCLiveThresholdPercent=90",
    "-XX:G1RSetUpdatingPauseTimePercent=5",
    "-XX:SurvivorRatio=32",
    "-XX:MaxTenuringThreshold=1",
    "-XX:+PerfDisableSharedMem",
    "-XX:+UseStringDeduplication",
};

inline constexpr std::array<std::string_view, 18> kG1LowEndFlags = {
    "-XX:+UseG1GC",
    "-XX:+ParallelRefProcEnabled",
    "-XX:MaxGCPauseMillis=50",
    "-XX:+UnlockExperimentalVMOptions",
    "-XX:+DisableExplicitGC",
    "-XX:G1NewSizePercent=28",
    "-XX:G1MaxNewSizePercent=40",
    "-XX:G1HeapRegionSize=8M",
    "-XX:G1ReservePercent=15",
    "-XX:G1HeapWastePercent=5",
    "-XX:G1MixedGCCountTarget=3",
    "-XX:InitiatingHeapOccupancyPercent=20",
    "-XX:G1MixedGCLiveThresholdPercent=90",
    "-XX:G1RSetUpdatingPauseTimePercent=5",
    "-XX:SurvivorRatio=32",
    "-XX:MaxTenuringThreshold=1",
    "-XX:+PerfDisableSharedMem",
    "-XX:+UseStringDeduplication",
};

inline constexpr std::array<std::string_view, 12> kBannedJvmArgPrefixes = {
    "-javaagent:", "-agentlib:", "-agentpath:", "-Djava.security.manager", "-Djava.security.policy",
    "--patch-module", "--upgrade-module-path", "-p", "--module-path", "-cp", "-classpath", "--limit-modules"};

inline constexpr std::array<std::string_view, 5> kCollectorProbeOptions = {
    "ZGenerational", "ShenandoahGCMode", "ShenandoahGCHeuristics", "UnlockDiagnosticVMOptions",
    "UnlockExperimentalVMOptions"};

// N of "-XX:+N" and "-XX:-N"; the text up to "=" of another "-XX:" argument; else the whole argument.
std::string_view xx_option_name(std::string_view arg);
// "UseXGC" of "-XX:+UseXGC" or "-XX:UseXGC=true".
std::optional<std::string_view> enabled_collector(std::string_view arg);
// "UseXGC" of "-XX:-UseXGC" or "-XX:UseXGC=false".
std::optional<std::string_view> disabled_collector(std::string_view arg);
// The last switch-on that no later switch-off cancels.
std::optional<std::string> effective_collector(const std::vector<std::string>& args);
// "UseG1GC", "UseShenandoahGC" or "UseZGC" for an option name of that collector.
std::optional<std::string_view> collector_family(std::string_view option_name);

bool has_shell_metacharacters(std::string_view text);
bool has_classpath_arg(const std::vector<std::string>& args);

// Drops empty, banned and suspect arguments (an option with its value together), each with a warning.
std::vector<std::string> filter_user_jvm_args(const std::vector<std::string>& args);

struct JvmArgsInput {
  std::vector<std::string> base_args;
  std::vector<std::string> manifest_args;
  std::vector<std::string> user_args;
  std::string thread_stack_size = "5M";
  std::string natives_dir;
  std::uint32_t min_memory_mb = 0;
  std::uint32_t max_memory_mb = 0;
  bool jvm_optimized = true;
  PerformanceProfile performance_profile = PerformanceProfile::Standard;
  bool distant_horizons = false;
};

std::vector<std::string> build_jvm_args(const JvmArgsInput& input);

}  // namespace ov::launch
