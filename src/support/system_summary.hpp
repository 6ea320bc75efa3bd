// The short machine summary "system-info.txt" of a support report, and the core count it shows.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/sysinfo/machine.hpp"

namespace ov::support {

// Distinct (physical id, core id) pairs of /proc/cpuinfo's blocks, or processor numbers where a block lacks
// them; 0 for a text that is not UTF-8.
std::size_t count_cpu_cores(std::string_view cpuinfo);

// The nine lines, each ending in a line feed. The host name is never read.
std::string system_summary_text(const sysinfo::MachineFiles& files, std::string_view version,
                                std::chrono::system_clock::time_point now);

}  // namespace ov::support
