/*
 * Opens a path below a folder descriptor while refusing links and any way out of that folder. One
 * openat2 call does the whole job where it can; otherwise the path is walked part by part, each
 * part opened from the descriptor of the one before. Both ways return a descriptor the caller must
 * close, or a negative errno.
 */
#include "transfer/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "platform/fs/unique_fd.hpp"

namespace ov::transfer {

namespace {

#ifdef OV_TEST_PROFILE
// Zero means that no error is forced and the real call is made.
std::atomic<int> forced_openat2_error{0};
#endif

long call_openat2(int dir, const char* relative, open_how* how) {
#ifdef OV_TEST_PROFILE
  if (const int error = forced_openat2_error.load(); error != 0) {
    errno = error;
    return -1;
  }
#endif
  return ::syscall(SYS_openat2, dir, relative, how, sizeof *how);
}

}  // namespace

int open_beneath(int dir, const std::string& relative, bool folder) {
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = call_openat2(dir, relative.c_str(), &how);
  if (fd >= 0) return static_cast<int>(fd);
  // Only these two errors lead to the walk; others, such as ELOOP or ENOENT, are answers about the
  // path itself.
  if (errno == ENOSYS || errno == EPERM) return open_beneath_by_parts(dir, relative, folder);
  return -errno;
}

int open_beneath_by_parts(int dir, const std::string& relative, bool folder, std::size_t* reached) {
  std::size_t unused = 0;
  std::size_t& walked = reached ? *reached : unused;
  walked = 0;
  if (relative.empty()) return -ENOENT;
  if (relative.front() == '/') return -EXDEV;
  // The walk owns a duplicate, so replacing `current` never closes the caller's `dir`.
  fs::UniqueFd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!current) return -errno;
  std::string_view rest(relative);
  bool last = false;
  while (!last) {
    const std::size_t slash = rest.find('/');
    last = slash == std::string_view::npos;
    const std::string part(last ? rest : rest.substr(0, slash));
    if (!last) rest.remove_prefix(slash + 1);
    // "." and empty parts stay where they are; the walk may never climb, as the kernel's refuses to.
    if (part.empty() || part == ".") {
      // A path such as "." ends without opening a part, so the folder test is made on the
      // descriptor already held.
      if (last && folder) {
        struct stat st {};
        if (::fstat(current.get(), &st) != 0) return -errno;
        if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
      }
      continue;
    }
    ++walked;
    if (part == "..") return -EXDEV;
    // With O_PATH, O_NOFOLLOW opens a final link itself instead of failing, which is why the type
    // is read from the descriptor afterwards.
    fs::UniqueFd next(::openat(current.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return -errno;
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) return -ELOOP;
    if ((!last || folder) && !S_ISDIR(st.st_mode)) return -ENOTDIR;
    current = std::move(next);
  }
  return current.release();
}

#ifdef OV_TEST_PROFILE
void set_openat2_error(int error) {
  forced_openat2_error = error;
}
#endif

}  // namespace ov::transfer
