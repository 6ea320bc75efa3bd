#include "files/file_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "app/context.hpp"
#include "platform/fs/paths.hpp"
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

// The calling thread's read buffer, kept for its later calls: a block of 256 KiB lies above malloc's mmap
// threshold, so one allocated per call would come back as fresh pages each time. Left uninitialised, as
// read() fills what is hashed.
unsigned char* read_buffer(std::size_t size) {
  thread_local std::unique_ptr<unsigned char[]> buffer;
  thread_local std::size_t capacity = 0;
  if (capacity < size) {
    buffer.reset();
    buffer.reset(new unsigned char[size]);
    capacity = size;
  }
  return buffer.get();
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

  unsigned char* const buf = read_buffer(buffer_size);
  for (;;) {
    const ssize_t n = ::read(fd, buf, buffer_size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n));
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

Result<std::string> calculate_sha256_hex(const Context& ctx, std::string_view path) {
  namespace stdfs = std::filesystem;
  const Result<stdfs::path> app_dir = ctx.app_data_dir();
  if (!app_dir) return fail("app_data_dir unavailable: " + app_dir.error().text());
  const Result<stdfs::path> app_canonical = fs::canonical_path(*app_dir);
  if (!app_canonical) return fail("Chemin app_data inaccessible: " + app_canonical.error().text());

  if (path.find('\0') != std::string_view::npos) return fail("Chemin inaccessible: " + os_error_text(EINVAL));
  const stdfs::path received{std::string(path)};
  std::optional<stdfs::path> to_hash;
  int missing_errno = 0;
  stdfs::path tested;
  struct stat st {};
  if (::stat(received.c_str(), &st) == 0) {
    const Result<stdfs::path> canonical = fs::canonical_path(received);
    if (!canonical) return fail("Chemin inaccessible: " + canonical.error().text());
    tested = *canonical;
    to_hash = *canonical;
  } else {
    missing_errno = errno;
    const std::optional<stdfs::path> ancestor = fs::nearest_existing_ancestor(received, fs::Follow::Links);
    tested = ancestor ? fs::canonical_path(*ancestor).value_or(*app_canonical) : *app_canonical;
  }
  if (!fs::starts_with_components(tested, *app_canonical)) {
    return fail("Chemin non autorisé pour le calcul SHA-256: " + std::string(path) +
                ". Le fichier doit être dans le répertoire du launcher.");
  }
  // A path that could not be examined is not opened later: a file or link put there since could lie outside.
  if (!to_hash) return fail(os_error_text(missing_errno));
  return sha256_regular_file_hex(*to_hash);
}

}  // namespace ov
