#include "transfer/transaction.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <unordered_set>

#include <fmt/core.h>

#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/os_error.hpp"
#include "platform/time/format.hpp"
#include "transfer/path_texts.hpp"
#include "transfer/paths.hpp"

namespace ov {

namespace stdfs = std::filesystem;

namespace {

bool can_stat(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool can_lstat(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Never replaces an existing backup: with the same path listed twice, a plain rename would put the file this
// transaction just applied over the old content, and undoing the transaction would then lose both.
Status move_to_backup(const stdfs::path& target, const stdfs::path& backup) {
  if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(last_os_error_text());
  // File systems without RENAME_NOREPLACE.
  if (can_lstat(backup)) return fail(os_error_text(EEXIST));
  if (::rename(target.c_str(), backup.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

// renameat2(RENAME_EXCHANGE): 0, or -1 with errno set.
int exchange(const stdfs::path& a, const stdfs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

Status create_parent(const stdfs::path& p) {
  const std::optional<stdfs::path> parent = fs::parent_of(p);
  if (!parent || parent->empty()) return {};
  return fs::create_dir_all(*parent);
}

// Absolute paths, ".." parts and NUL bytes, "\" counting as "/".
bool escapes_root(std::string_view relative) {
  if (relative.empty() || relative[0] == '/' || relative[0] == '\\') return !relative.empty();
  if (relative.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find_first_of("/\\", start);
    if (relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// `out` followed by the parts of `relative`, "" and "." parts left out.
stdfs::path append_parts(stdfs::path out, std::string_view relative) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  return out;
}

// `relative` below `dir` in one kernel walk that no link may take part in: the descriptor, or -errno.
int open_beneath(int dir, const std::string& relative) {
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

// The join when a link is on the way: an existing result must canonicalize inside the root, a missing one
// through its nearest existing ancestor.
Result<stdfs::path> join_through_links(const stdfs::path& root, const stdfs::path& canonical_root,
                                       const stdfs::path& joined) {
  if (can_stat(joined)) {
    auto canonical = transfer::canonical_path(joined);
    if (!canonical) return fail(path_texts::join_path_unreachable(joined, canonical.error().text()));
    if (!fs::starts_with_components(*canonical, canonical_root)) return fail(path_texts::join_traversal(joined));
    return std::move(*canonical);
  }
  const stdfs::path ancestor = fs::nearest_existing_ancestor(joined, fs::Follow::Links).value_or(root);
  auto canonical_ancestor = transfer::canonical_path(ancestor);
  if (!canonical_ancestor) {
    return fail(path_texts::join_parent_unreachable(ancestor, canonical_ancestor.error().text()));
  }
  if (!fs::starts_with_components(*canonical_ancestor, canonical_root)) {
    return fail(path_texts::join_traversal(joined));
  }
  return joined;
}

// No empty, "." or trailing parts: the text is the path the walk below the root takes, part for part.
bool is_plain_relative(std::string_view relative) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('/', start);
    const std::string_view part =
        relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == ".") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Open folders kept per root; past this many, they are all closed and the count starts again.
constexpr std::size_t kOpenFolders = 256;

}  // namespace

int JoinRoot::lookup_in_folder(std::string_view relative, struct stat* found) const {
  const std::size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  char name_text[NAME_MAX + 1];
  if (name.size() > NAME_MAX) return -1;
  name.copy(name_text, name.size());
  name_text[name.size()] = '\0';
  int parent = dir_.get();
  std::unique_lock lock(folders_mutex_);
  if (slash != std::string_view::npos) {
    std::string folder(relative.substr(0, slash));
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
      const int fd = open_beneath(dir_.get(), folder);
      if (fd == -ENOENT || fd == -ENOTDIR) return 0;
      if (fd < 0) return -1;
      if (folders_.size() >= kOpenFolders) folders_.clear();
      known = folders_.emplace(std::move(folder), fs::UniqueFd(fd)).first;
    }
    parent = known->second.get();
  }
  if (::fstatat(parent, name_text, found, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
  }
  // A link is judged by where it leads.
  return S_ISLNK(found->st_mode) ? -1 : 1;
}

JoinRoot::JoinRoot(stdfs::path root) : root_(std::move(root)), canonical_(transfer::canonical_path(root_)) {
  if (canonical_) dir_.reset(::open(canonical_->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

Result<stdfs::path> JoinRoot::join(std::string_view relative) const {
  return lookup(relative, nullptr);
}

Result<JoinRoot::Joined> JoinRoot::join_stat(std::string_view relative) const {
  struct stat st {};
  bool exists = false;
  stdfs::path path = OV_TRY(lookup(relative, &st, &exists));
  return Joined{std::move(path), exists ? std::optional<struct stat>(st) : std::nullopt};
}

Result<std::optional<struct stat>> JoinRoot::status(std::string_view relative) const {
  struct stat st {};
  bool exists = false;
  OV_TRY(lookup(relative, &st, &exists, false));
  return exists ? std::optional<struct stat>(st) : std::nullopt;
}

// Without `want_path`, what a walk without links finds comes back as an empty path.
Result<stdfs::path> JoinRoot::lookup(std::string_view relative, struct stat* status, bool* exists,
                                     bool want_path) const {
  const auto read_status = [&](const stdfs::path& p) {
    if (status) *exists = ::stat(p.c_str(), status) == 0;
  };
  if (relative.empty() || relative == ".") {
    read_status(root_);
    return root_;
  }
  if (escapes_root(relative)) {
    return fail(path_texts::join_traversal(root_ / stdfs::path(std::string(relative))));
  }
  if (!canonical_) return fail(path_texts::root_unreachable(root_, canonical_.error().text()));
  if (dir_ && is_plain_relative(relative)) {
    struct stat st {};
    const int found = lookup_in_folder(relative, &st);
    if (found >= 0) {
      if (status) {
        *exists = found == 1;
        if (found == 1) *status = st;
      }
      if (found == 0) return root_ / stdfs::path(std::string(relative));
      if (!want_path) return stdfs::path();
      std::string path = canonical_->native();
      if (path.back() != '/') path += '/';
      path += relative;
      return stdfs::path(std::move(path));
    }
  }
  const std::string rel(relative);
  const stdfs::path joined = root_ / stdfs::path(rel);
  if (dir_) {
    const int fd = open_beneath(dir_.get(), rel);
    if (fd >= 0) {
      if (status) *exists = ::fstat(fd, status) == 0;
      ::close(fd);
      return append_parts(*canonical_, rel);
    }
    // A part missing on a walk without links: the plain join, below the root and absent.
    if (fd == -ENOENT || fd == -ENOTDIR) {
      if (status) *exists = false;
      return joined;
    }
  }
  stdfs::path path = OV_TRY(join_through_links(root_, *canonical_, joined));
  read_status(path);
  return path;
}

Result<stdfs::path> safe_join(const stdfs::path& root, std::string_view relative) {
  if (relative.empty() || relative == ".") return root;
  if (escapes_root(relative))
    return fail(path_texts::join_traversal(root / stdfs::path(std::string(relative))));
  return JoinRoot(root).join(relative);
}

std::string transaction_stamp(std::chrono::system_clock::time_point when) {
  const time::UtcTime t = time::utc_time(when);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:09}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, t.nanos);
}

Status apply_transaction(const stdfs::path& install_root, const stdfs::path& staging,
                         const std::vector<std::string>& relative_paths, const WallClock& now) {
  const stdfs::path backup_dir = install_root / std::string(kTransactionBackupDir) /
                                 transaction_stamp(now ? now() : std::chrono::system_clock::now());
  if (auto made = fs::create_dir_all(backup_dir); !made) return fail(made.error().text());

  std::vector<AppliedFile> applied;
  const auto abort = [&](std::string text) -> Status {
    restore_transaction(applied);
    return fail(std::move(text));
  };

  // Each root is resolved once for the whole list, and each folder made once.
  const JoinRoot staging_root(staging), target_root(install_root), backup_root(backup_dir);
  std::unordered_set<std::string> made_folders;
  const auto make_parent = [&](const stdfs::path& p) -> Status {
    const std::optional<stdfs::path> parent = fs::parent_of(p);
    if (!parent || parent->empty() || made_folders.contains(parent->native())) return {};
    OV_TRY_VOID(fs::create_dir_all(*parent));
    made_folders.insert(parent->native());
    return {};
  };
  for (const std::string& path : relative_paths) {
    const std::string normalized = transfer::normalize_separators(path);
    auto staged = staging_root.join(normalized);
    if (!staged) return abort(staged.error().text());
    auto joined = target_root.join_stat(normalized);
    if (!joined) return abort(joined.error().text());
    const stdfs::path* target = &joined->path;
    auto backup = backup_root.join(normalized);
    if (!backup) return abort(backup.error().text());

    if (auto made = make_parent(*target); !made) return abort(made.error().text());

    const auto backup_failed = [&](const std::string& why) {
      return abort("Backup transaction impossible pour " + normalized + ": " + why);
    };
    const auto apply_failed = [&](const std::string& why) {
      return abort("Application transaction impossible pour " + normalized + ": " + why);
    };

    if (!joined->status) {
      if (::rename(staged->c_str(), target->c_str()) != 0) return apply_failed(last_os_error_text());
      applied.push_back({*target, std::nullopt});
      continue;
    }
    // Only a file that is replaced needs a place in the backup folder.
    if (auto made = make_parent(*backup); !made) return abort(made.error().text());
    // A backup already there is never replaced (see move_to_backup): refused before anything moves.
    if (can_lstat(*backup)) return backup_failed(os_error_text(EEXIST));
    // The new file takes the target's place and the old one the staged name, at once; then the old one goes
    // to the backup. Killed in between, the target holds the new file.
    if (exchange(*staged, *target) == 0) {
      if (auto moved = move_to_backup(*staged, *backup); !moved) {
        (void)exchange(*staged, *target);
        return backup_failed(moved.error().text());
      }
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      // No exchange on this file system: two renames, the target missing in between.
      if (auto moved = move_to_backup(*target, *backup); !moved) return backup_failed(moved.error().text());
      if (::rename(staged->c_str(), target->c_str()) != 0) {
        const std::string error = last_os_error_text();
        (void)::rename(backup->c_str(), target->c_str());
        return apply_failed(error);
      }
    } else {
      return apply_failed(last_os_error_text());
    }
    applied.push_back({*target, *backup});
  }

  std::error_code ignored;
  stdfs::remove_all(backup_dir, ignored);
  return {};
}

void restore_transaction(const std::vector<AppliedFile>& applied) {
  for (auto entry = applied.rbegin(); entry != applied.rend(); ++entry) {
    // The old file replaces the new one in one rename; without it, the new one is removed.
    if (entry->backup && can_lstat(*entry->backup)) {
      (void)create_parent(entry->target);
      if (::rename(entry->backup->c_str(), entry->target.c_str()) == 0) continue;
    }
    (void)::unlink(entry->target.c_str());
  }
}

}  // namespace ov
