// The machine's total physical memory.
#pragma once

#include <cstdint>
#include <functional>

namespace ov::sysinfo {

// Bytes of physical memory from /proc/meminfo, else sysinfo(2); 0 when neither answers.
std::uint64_t total_memory_bytes();

// Where a caller reads the total from; tests hand in their own.
using TotalMemoryReader = std::function<std::uint64_t()>;

}  // namespace ov::sysinfo
