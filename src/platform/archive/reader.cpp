/*
 * Supplies bytes from a file descriptor or from memory, and a loop that gathers short reads into a
 * full buffer. The file reader serves small requests from its own buffer and goes back to the
 * system when that is used up; a range of memory shrinks from the front as it is read. Zero bytes
 * for a non-empty request means the end, and read_full() relies on that.
 */
#include "platform/archive/reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"

namespace ov::archive {

Result<std::size_t> read_full(ByteReader& reader, std::span<char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const std::size_t n = OV_TRY(reader.read(out.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

Result<std::unique_ptr<FileReader>> FileReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  return std::make_unique<FileReader>(fs::UniqueFd(fd));
}

FileReader::FileReader(fs::UniqueFd fd) : fd_(std::move(fd)), buffer_(kBufferSize) {}

namespace {
Result<std::size_t> read_some(int fd, char* out, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, out, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal that interrupts the call before data arrives is not an error, so the read is tried
    // again.
    if (errno != EINTR) return fail(last_os_error_text());
  }
}
}  // namespace

Result<std::size_t> FileReader::read(std::span<char> out) {
  if (out.empty()) return 0;
  if (begin_ == end_) {
    // A large read goes straight to the caller's memory.
    if (out.size() >= buffer_.size()) return read_some(fd_.get(), out.data(), out.size());
    begin_ = 0;
    end_ = OV_TRY(read_some(fd_.get(), buffer_.data(), buffer_.size()));
    if (end_ == 0) return 0;
  }
  const std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

Result<std::size_t> MemoryReader::read(std::span<char> out) {
  const std::size_t n = std::min(out.size(), bytes_.size());
  std::memcpy(out.data(), bytes_.data(), n);
  bytes_ = bytes_.subspan(n);
  return n;
}

}  // namespace ov::archive
