// A support report's sources below an open folder: reached, named and copied without following a link.
#include "support/report_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/fs/paths.hpp"
#include "platform/os_error.hpp"
#include "support/redaction.hpp"
#include "transfer/beneath.hpp"
#ifdef OV_TEST_PROFILE
#include "support/report.hpp"
#endif

namespace ov::support {

namespace {

// Cuts the copy at `destination` to `limit` bytes; answers the bytes it keeps.
Result<std::uint64_t> keep_at_most(const std::filesystem::path& destination, std::uint64_t limit, bool& cut) {
  fs::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!out) {
    if (errno == ENOENT) return 0;  // the copy failed before creating it
    return fail(last_os_error_text());
  }
  struct stat st {};
  if (::fstat(out.get(), &st) != 0) return fail(last_os_error_text());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= limit) return size;
  if (::ftruncate(out.get(), static_cast<off_t>(limit)) != 0) return fail(last_os_error_text());
  cut = true;
  return limit;
}

// The copy of an opened source within `limit` bytes, read and kept. Anything but a regular file is refused
// unread by the redacting copy itself.
SourceCopy copy_bounded(int in, const std::filesystem::path& source, const std::filesystem::path& destination,
                        const std::vector<std::filesystem::path>& paths, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(in, &st) != 0)
    return {fail("Lecture " + fs::path_to_lossy(source) + ": " + last_os_error_text())};
  if (!S_ISREG(st.st_mode)) return {copy_fd_redacted(in, source, destination, paths), false, true};
  SourceCopy copy;
  copy.status = copy_fd_redacted(in, source, destination, paths, static_cast<std::size_t>(limit));
  // Read from its start: a byte past the limit means the source was cut there.
  char next = 0;
  copy.cut = ::pread(in, &next, 1, static_cast<off_t>(limit)) == 1;
  auto kept = keep_at_most(destination, limit, copy.cut);
  if (!kept) {
    // A copy that cannot be cut goes, so that none is ever larger.
    (void)::unlink(destination.c_str());
    copy.status = fail("Ecriture " + fs::path_to_lossy(destination) + ": " + kept.error().text());
    return copy;
  }
  copy.bytes = *kept;
  return copy;
}

}  // namespace

Result<SourceFolder> open_source_folder(int dir, const std::vector<std::string>& parts) {
  if (parts.empty()) {
    fs::UniqueFd same(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!same) return fail(last_os_error_text());
    return SourceFolder{std::move(same)};
  }
  // Part by part, so that a link on the way is named by its depth.
  std::size_t reached = 0;
  const int fd = transfer::open_beneath_by_parts(dir, joined_name(parts), true, &reached);
  if (fd >= 0) return SourceFolder{fs::UniqueFd(fd)};
  if (fd == -ELOOP) return SourceFolder{{}, true, reached};
  // A missing part, or a file before the last, leaves nothing below.
  if (fd == -ENOENT || (fd == -ENOTDIR && reached < parts.size())) return SourceFolder{};
  return fail(os_error_text(-fd));
}

fs::UniqueFd open_for_listing(int folder) {
  return fs::UniqueFd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::string joined_name(const std::vector<std::string>& parts, std::string_view name) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  if (!name.empty()) out += (out.empty() ? "" : "/") + std::string(name);
  return out;
}

SourceCopy copy_source(int dir, const std::string& raw, const std::filesystem::path& source,
                       const std::filesystem::path& destination,
                       const std::vector<std::filesystem::path>& paths, std::string_view label,
                       std::uint64_t limit) {
  auto read_error = [&] {
    return fail("Lecture " + fs::path_to_lossy(source) + ": " + last_os_error_text());
  };
  struct stat st {};
  if (::fstatat(dir, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {{}, true};
    return {read_error()};
  }
  if (S_ISLNK(st.st_mode)) return {fail("lien symbolique non suivi"), false, true};
  const bool regular = S_ISREG(st.st_mode);
#ifdef OV_TEST_PROFILE
  if (!label.empty()) report_source_hook(label);
#else
  (void)label;
#endif
  fs::UniqueFd in(::openat(dir, raw.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return {read_error(), false, !regular};
  if (limit != kWholeSource) return copy_bounded(in.get(), source, destination, paths, limit);
  return {copy_fd_redacted(in.get(), source, destination, paths), false, !regular};
}

}  // namespace ov::support
