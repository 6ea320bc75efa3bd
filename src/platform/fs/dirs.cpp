/*
 * Creates a folder and its missing parents by trying mkdir on the full path first and climbing
 * only when the system answers ENOENT. The two public functions share that walk and differ in the
 * function that turns an errno into the failure text.
 */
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

using Describe = std::string (*)(int errnum, const std::filesystem::path& folder);

std::string system_text(int errnum, const std::filesystem::path&) {
  return os_error_text(errnum);
}

// A missing ancestor is created first, and a folder made meanwhile by someone else counts as made.
Status make_all(const std::filesystem::path& path, Describe describe) {
  // Ends the climb for a relative path: the parent of "foo" is empty and stands for the current
  // folder.
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  // Copied at once, because the stat inside is_folder can overwrite errno before the text is made.
  int err = errno;
  if (err != ENOENT) {
    if (is_folder(path)) return {};
    return fail(describe(err, path));
  }
  const std::optional<std::filesystem::path> parent = parent_of(path);
  if (!parent) return fail(os_error_text(err));
  OV_TRY_VOID(make_all(*parent, describe));
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  if (is_folder(path)) return {};
  return fail(describe(err, path));
}

}  // namespace

Status create_dir_all(const std::filesystem::path& path) {
  return make_all(path, system_text);
}

Status create_install_dir_all(const std::filesystem::path& path) {
  return make_all(path, install_folder_error_text);
}

}  // namespace ov::fs
