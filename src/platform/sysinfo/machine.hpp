// Memory figures and the processor list from /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ov::sysinfo {

// The kernel files read; tests point them at fixtures.
struct MachineFiles {
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path stat = "/proc/stat";
  std::filesystem::path cpuinfo = "/proc/cpuinfo";
};

struct Memory {
  std::uint64_t total_bytes = 0;
  // MemAvailable; without it, free plus buffers, page cache and reclaimable slab, minus shared memory, at most
  // the total.
  std::uint64_t available_bytes = 0;
};

// Zeros for what cannot be read.
Memory read_memory(const MachineFiles& files = {});

// One brand text per processor line of /proc/stat ("cpu" and a digit), the i-th taken from the i-th
// "model name" of /proc/cpuinfo (empty when there is none), untrimmed.
std::vector<std::string> read_processor_brands(const MachineFiles& files = {});

}  // namespace ov::sysinfo
