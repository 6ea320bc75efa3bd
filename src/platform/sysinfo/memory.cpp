// The machine's total physical memory.
#include "platform/sysinfo/memory.hpp"

#include <sys/sysinfo.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/fs/read_file.hpp"

namespace ov::sysinfo {

std::uint64_t total_memory_bytes() {
  if (auto text = fs::read_file("/proc/meminfo")) {
    std::string_view all(*text);
    std::size_t at = all.find("MemTotal:");
    if (at != std::string_view::npos) {
      std::string_view rest = all.substr(at + 9);
      rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
      std::uint64_t kib = 0;
      auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
      if (ec == std::errc() && end != rest.data()) return kib * 1024;
    }
  }
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
  return 0;
}

}  // namespace ov::sysinfo
