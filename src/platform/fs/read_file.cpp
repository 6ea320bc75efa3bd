/*
 * Opens a path, checks the kind of file through the open descriptor, then reads until a read
 * returns zero bytes. Asking the descriptor and not the path ties the check to the very file that
 * is read.
 */
#include "platform/fs/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/unique_fd.hpp"

namespace ov::fs {

tl::expected<std::string, int> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return tl::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return tl::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return tl::unexpected(EINVAL);
  // Read straight into a string of the size the status gives; a file that grew meanwhile is read on.
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    // The file is shorter than its status said; the unfilled zero bytes are cut off.
    if (n == 0) {
      out.resize(filled);
      return out;
    }
    filled += static_cast<std::size_t>(n);
  }
  // Files that report size zero but have content, as many under /proc do, skip the first loop and
  // are read entirely here.
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace ov::fs
