#include "files/file_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>

#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/text/hex.hpp"

namespace ov {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Fetched once: an implicit fetch on every init costs a provider lookup per file.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

Result<std::string> sha256_file_hex(const std::filesystem::path& path, std::atomic<uint64_t>* counter) {
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  return sha256_fd_hex(fd.get(), kSha256BufferSize, counter);
}

Result<std::string> sha256_fd_hex(int fd, std::size_t buffer_size, std::atomic<uint64_t>* counter) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), sha256_md(), nullptr) != 1) return fail("SHA-256 unavailable");

  // Left uninitialised: zeroing a large buffer would cost more than hashing a small file.
  const std::unique_ptr<unsigned char[]> buf(new unsigned char[buffer_size]);
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), buffer_size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<std::size_t>(n));
    if (counter) counter->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return fail("SHA-256 unavailable");
  return text::to_hex_lower(digest, len);
}

Result<std::string> sha256_regular_file_hex(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO is never waited on; only a regular file has a digest.
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return sha256_fd_hex(fd.get());
}

}  // namespace ov
