/*
 * Finds the free space of the file system behind a path that may not exist yet, by asking about
 * its nearest existing ancestor. The text variant makes the path absolute, resolves it and then
 * hands it to the path variant, turning a missing answer into an error message.
 */
#include "platform/sysinfo/disk_space.hpp"

#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <string>

#include "platform/fs/paths.hpp"
#include "platform/os_error.hpp"

namespace ov::sysinfo {

std::optional<std::uint64_t> available_space_for_path(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> existing = fs::nearest_existing_ancestor(path, fs::Follow::Links);
  if (!existing) return std::nullopt;
  const std::filesystem::path target = fs::canonical_path(*existing).value_or(*existing);
  struct statvfs st {};
  if (::statvfs(target.c_str(), &st) != 0) return std::nullopt;
  // Block counts are in fragment units; the block size steps in when the fragment size is reported
  // as zero.
  const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  const std::uint64_t blocks = st.f_bavail;
  // Dividing first detects a product that would wrap, and the result is then capped at the largest
  // value.
  if (unit != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / unit) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * unit;
}

Result<std::uint64_t> check_disk_space_bytes(std::string_view path) {
  namespace stdfs = std::filesystem;
  // The system would read the text only up to the NUL byte, and answer for another file.
  if (path.find('\0') != std::string_view::npos) return fail(os_error_text(EINVAL));
  stdfs::path absolute;
  if (!path.empty() && path.front() == '/') {
    absolute = stdfs::path(std::string(path));
  } else {
    // With a null buffer getcwd allocates one of the needed size, which must be released with
    // free.
    std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
    if (!cwd) return fail(last_os_error_text());
    absolute = stdfs::path(cwd.get()) / std::string(path);
  }
  const stdfs::path existing = fs::nearest_existing_ancestor(absolute, fs::Follow::Links).value_or(absolute);
  const stdfs::path canonical = OV_TRY(fs::canonical_path(existing));
  if (const std::optional<std::uint64_t> bytes = available_space_for_path(canonical)) return *bytes;
  return fail("Aucune information disque trouvee pour " + fs::path_to_lossy(canonical));
}

}  // namespace ov::sysinfo
