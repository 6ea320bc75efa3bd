// The two machine descriptions the page asks for, read afresh on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sysinfo/machine.hpp"
#include "platform/sysinfo/os_release.hpp"

namespace ov::support {

// The processor architecture the launcher was built for.
#if defined(__x86_64__)
inline constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kBuildArch = "aarch64";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

// Where a reading comes from; tests point every file at a fixture tree.
struct MachineSources {
  sysinfo::MachineFiles machine;
  sysinfo::ReleaseFiles release;
};

struct MachineReading {
  sysinfo::Memory memory;
  std::vector<std::string> processor_brands;
  sysinfo::Distribution distribution;
};

MachineReading read_machine(const MachineSources& sources = {});

// SystemInfo: totalMemoryMb, availableMemoryMb, cpuCount (at least 1), cpuName, osName "Linux", osVersion.
nlohmann::ordered_json system_info_record(const MachineReading& reading);
// DetailedSystemInfo: totalRamMb, availableRamMb, usedRamMb, cpuCores, cpuName, osName, osArch.
nlohmann::ordered_json detailed_system_info_record(const MachineReading& reading);

}  // namespace ov::support
