/*
 * Replaces files so that the target holds either its old or its complete new content, and clears
 * what an interrupted run left behind. A write settles leftovers first, then rejects a link, then
 * compares the content, and only after that builds a temporary sibling and renames it over the
 * target. The siblings sit in the target's own folder because a rename cannot cross file systems.
 */
#include "files/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"

namespace ov {

namespace {

namespace stdfs = std::filesystem;

tl::unexpected<Error> no_parent(const stdfs::path& path) {
  return fail("Chemin sans parent: " + fs::path_to_lossy(path));
}

// True only when the file (links followed) reads back whole and equals `bytes`; any failure means "rewrite".
bool holds_bytes(const stdfs::path& path, std::string_view bytes) {
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  // One byte more than expected, so a longer file shows up in the same read.
  std::string buf(std::min<std::size_t>(bytes.size() + 1, 256 * 1024), '\0');
  std::size_t offset = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of file is a match only when every expected byte was seen, so a shorter file gives false
    // and an empty file matches empty `bytes`.
    if (n == 0) return offset == bytes.size();
    const auto got = static_cast<std::size_t>(n);
    // Must come before memcmp, which would otherwise read past `bytes`. With 5 bytes expected and
    // an 8-byte file, the 6-byte buffer fills and 6 > 5 ends the comparison.
    if (got > bytes.size() - offset) return false;
    if (std::memcmp(buf.data(), bytes.data() + offset, got) != 0) return false;
    offset += got;
  }
}

Status write_fully(int fd, std::string_view bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + offset, bytes.size() - offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // Without this, a write that accepts nothing would repeat forever.
    if (n == 0) return fail("failed to write whole buffer");
    offset += static_cast<std::size_t>(n);
  }
  return {};
}

// Flushing the folder makes the rename itself survive a crash. It is best effort: the new file is
// already in place, so a failure is not reported.
void sync_directory(const stdfs::path& dir) {
  fs::UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (fd) (void)::fsync(fd.get());
}

}  // namespace

Result<std::pair<stdfs::path, stdfs::path>> sibling_temp_paths(const stdfs::path& path) {
  const std::optional<stdfs::path> parent = fs::parent_of(path);
  if (!parent) return no_parent(path);
  const std::string name = fs::file_name_utf8(path).value_or("settings");
  return std::pair{*parent / ("." + name + ".ombrel.tmp"), *parent / ("." + name + ".ombrel.bak")};
}

Status check_settings_file(const stdfs::path& path) {
  const auto [tmp, bak] = OV_TRY(sibling_temp_paths(path));

  fs::FileKind kinds[3];
  const stdfs::path* entries[3] = {&path, &tmp, &bak};
  for (int i = 0; i < 3; ++i) {
    // All three kinds are checked before anything is renamed or deleted, so a refusal leaves the
    // folder as it was.
    kinds[i] = OV_TRY(fs::lstat_kind(*entries[i]));
    if (kinds[i] != fs::FileKind::Missing && kinds[i] != fs::FileKind::Regular &&
        kinds[i] != fs::FileKind::Symlink) {
      return fail("Fichier de réglage non régulier: " + fs::path_to_lossy(*entries[i]));
    }
  }
  const bool tmp_exists = kinds[1] != fs::FileKind::Missing;
  const bool bak_exists = kinds[2] != fs::FileKind::Missing;

  struct stat st {};
  // stat follows links, so a link whose destination is gone counts as missing, and a backup is
  // then renamed over the link itself.
  const bool target_examinable = ::stat(path.c_str(), &st) == 0;
  if (!target_examinable && bak_exists) {
    if (::rename(bak.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
  } else if (target_examinable && bak_exists) {
    if (::unlink(bak.c_str()) != 0) return fail(os_error_text(errno));
  }
  // A leftover here would block the next write, which opens this name with O_EXCL.
  if (tmp_exists && ::unlink(tmp.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

Status refuse_symlink_target(const stdfs::path& path) {
  struct stat st {};
  // lstat examines the link rather than its destination. Failure passes so that a first write to a
  // missing file can proceed.
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return fail("Réglage symbolique refusé pour préserver le lien: " + fs::path_to_lossy(path));
  return {};
}

Status write_file_if_changed_atomic(const stdfs::path& path, std::string_view bytes) {
  const std::optional<stdfs::path> parent = fs::parent_of(path);
  if (!parent) return no_parent(path);
  OV_TRY_VOID(fs::create_dir_all(*parent));
  // Runs even if the content proves unchanged, so leftovers are cleared either way.
  OV_TRY_VOID(check_settings_file(path));
  OV_TRY_VOID(refuse_symlink_target(path));
  if (holds_bytes(path, bytes)) return {};

  const stdfs::path tmp = OV_TRY(sibling_temp_paths(path)).first;
  fs::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return fail(os_error_text(errno));
  // On a failed write or flush the temporary file stays; the next check of this target removes it.
  OV_TRY_VOID(write_fully(fd.get(), bytes));
  // The data has to be on disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  fd.reset();

  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    const int err = errno;
    (void)::unlink(tmp.c_str());
    return fail(os_error_text(err));
  }
  sync_directory(*parent);
  return {};
}

}  // namespace ov
