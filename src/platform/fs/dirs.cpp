#include "platform/fs/dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/fs/paths.hpp"
#include "platform/folder_error.hpp"
#include "platform/os_error.hpp"

namespace ov::fs {

namespace {
bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

// A missing ancestor is created first, and a folder made meanwhile by someone else counts as made.
Status create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_folder(path)) return {};
    return fail(folder_error_text(err, path));
  }
  const std::optional<std::filesystem::path> parent = parent_of(path);
  if (!parent) return fail(os_error_text(err));
  OV_TRY_VOID(create_dir_all(*parent));
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  if (is_folder(path)) return {};
  return fail(folder_error_text(err, path));
}

}  // namespace ov::fs
