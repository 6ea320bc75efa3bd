// Facts about one process and the boot time, read from /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ov::sysinfo {

struct ProcessInfo {
  std::string name;                          // the kernel's command name (at most 15 bytes)
  std::optional<std::filesystem::path> exe;  // the executable, when it may be read
  std::uint64_t start_time = 0;              // whole seconds since the Unix epoch, the same at every reading
};

// Nothing when no process has this pid.
std::optional<ProcessInfo> process_info(std::uint32_t pid);

// The system boot time in seconds since the Unix epoch; 0 when unknown.
std::uint64_t boot_time();

}  // namespace ov::sysinfo
