// The machine's total physical memory.
#include "platform/sysinfo/memory.hpp"

#include <sys/sysinfo.h>

#include "platform/sysinfo/machine.hpp"

namespace ov::sysinfo {

std::uint64_t total_memory_bytes() {
  if (const std::uint64_t total = read_memory().total_bytes; total != 0) return total;
  struct sysinfo info {};
  // totalram counts units of mem_unit bytes; the cast comes first so the product is computed in 64
  // bits.
  if (::sysinfo(&info) == 0) return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
  return 0;
}

}  // namespace ov::sysinfo
