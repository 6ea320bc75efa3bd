#include "platform/sysinfo/disk_space.hpp"

#include <stdlib.h>
#include <sys/statvfs.h>

#include <limits>
#include <memory>

#include "platform/fs/paths.hpp"

namespace ov::sysinfo {

std::optional<std::uint64_t> available_space_for_path(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> existing = fs::nearest_existing_ancestor(path, fs::Follow::Links);
  if (!existing) return std::nullopt;
  std::filesystem::path target = *existing;
  if (std::unique_ptr<char, decltype(&::free)> real(::realpath(existing->c_str(), nullptr), &::free); real) {
    target = real.get();
  }
  struct statvfs st {};
  if (::statvfs(target.c_str(), &st) != 0) return std::nullopt;
  const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  const std::uint64_t blocks = st.f_bavail;
  if (unit != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / unit) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * unit;
}

}  // namespace ov::sysinfo
