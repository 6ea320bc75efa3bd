/*
 * Reads memory, processors and distribution into one MachineReading, then shapes that reading into
 * either of two JSON records. Both record functions work from the reading alone and open no file,
 * so fixed values can be handed to them directly. The members come out in the order they are
 * assigned, which ordered_json keeps.
 */
#include "support/system_info.hpp"

#include <string_view>

#include "platform/text/trim.hpp"

namespace ov::support {

namespace {

constexpr std::string_view kUnknownCpu = "Unknown CPU";

std::string cpu_name(const MachineReading& reading) {
  if (reading.processor_brands.empty()) return std::string(kUnknownCpu);
  const std::string_view brand = text::trim(reading.processor_brands.front());
  return std::string(brand.empty() ? kUnknownCpu : brand);
}

std::uint64_t mebibytes(std::uint64_t bytes) {
  // Dividing by 1,048,576 drops the remainder: 1,572,864 bytes give 1.
  return bytes >> 20;
}

}  // namespace

MachineReading read_machine(const MachineSources& sources) {
  MachineReading reading;
  reading.memory = sysinfo::read_memory(sources.machine);
  reading.processor_brands = sysinfo::read_processor_brands(sources.machine);
  reading.distribution = sysinfo::read_distribution(sources.release);
  return reading;
}

nlohmann::ordered_json system_info_record(const MachineReading& reading) {
  const std::uint64_t count = reading.processor_brands.size();
  nlohmann::ordered_json out;
  out["totalMemoryMb"] = mebibytes(reading.memory.total_bytes);
  out["availableMemoryMb"] = mebibytes(reading.memory.available_bytes);
  // An empty processor list still counts as one here, while cpuCores in the detailed record shows
  // 0 for it.
  out["cpuCount"] = count == 0 ? 1 : count;
  out["cpuName"] = cpu_name(reading);
  out["osName"] = "Linux";
  out["osVersion"] = sysinfo::long_os_version(reading.distribution);
  return out;
}

nlohmann::ordered_json detailed_system_info_record(const MachineReading& reading) {
  const std::uint64_t total = mebibytes(reading.memory.total_bytes);
  const std::uint64_t available = mebibytes(reading.memory.available_bytes);
  nlohmann::ordered_json out;
  out["totalRamMb"] = total;
  out["availableRamMb"] = available;
  // Both operands are unsigned, so an available figure above the total would wrap around to a huge
  // number; it gives 0 instead.
  out["usedRamMb"] = total >= available ? total - available : 0;
  out["cpuCores"] = static_cast<std::uint32_t>(reading.processor_brands.size());
  out["cpuName"] = cpu_name(reading);
  out["osName"] = reading.distribution.name.value_or("linux");
  out["osArch"] = kBuildArch;
  return out;
}

}  // namespace ov::support
