#include "commands/transaction.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

// Absolute paths and ".." parts, "\" counting as "/".
bool escapes_root(std::string_view relative) {
  const std::string normalized = transfer::normalize_separators(relative);
  return normalized[0] == '/' || transfer::has_traversal_part(normalized);
}

}  // namespace

// The canonical form of an existing `relative` under the canonical root without a readlink per component: one
// kernel walk that no link may take part in. Nothing when a link, a missing part or anything else stops it.
std::optional<stdfs::path> canonical_without_links(const stdfs::path& canonical_root, std::string_view relative) {
  const int dir = ::open(canonical_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  const std::string rel(relative);
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
  ::close(dir);
  if (fd < 0) return std::nullopt;
  ::close(static_cast<int>(fd));
  stdfs::path out = canonical_root;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string_view part = std::string_view(rel).substr(start, end - start);
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  return out;
}

Result<stdfs::path> safe_join(const stdfs::path& root, std::string_view relative) {
  if (relative.empty() || relative == ".") return root;
  if (escapes_root(relative)) return fail(path_texts::join_traversal(root / stdfs::path(std::string(relative))));
  auto canonical_root = transfer::canonical_path(root);
  if (!canonical_root) return fail(path_texts::root_unreachable(root, canonical_root.error().text()));
  return safe_join_in(root, *canonical_root, relative);
}

Result<stdfs::path> safe_join_in(const stdfs::path& root, const stdfs::path& canonical_root,
                                 std::string_view relative) {
  if (relative.empty() || relative == ".") return root;
  const stdfs::path joined = root / stdfs::path(std::string(relative));
  if (escapes_root(relative)) return fail(path_texts::join_traversal(joined));
  if (auto direct = canonical_without_links(canonical_root, relative)) return std::move(*direct);

  if (can_stat(joined)) {
    auto canonical = transfer::canonical_path(joined);
    if (!canonical) return fail(path_texts::join_path_unreachable(joined, canonical.error().text()));
    if (!fs::starts_with_components(*canonical, canonical_root))
      return fail(path_texts::join_traversal(joined));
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

  for (const std::string& path : relative_paths) {
    const std::string normalized = transfer::normalize_separators(path);
    auto staged = safe_join(staging, normalized);
    if (!staged) return abort(staged.error().text());
    auto target = safe_join(install_root, normalized);
    if (!target) return abort(target.error().text());
    auto backup = safe_join(backup_dir, normalized);
    if (!backup) return abort(backup.error().text());

    if (auto made = create_parent(*target); !made) return abort(made.error().text());
    if (auto made = create_parent(*backup); !made) return abort(made.error().text());

    const auto backup_failed = [&](const std::string& why) {
      return abort("Backup transaction impossible pour " + normalized + ": " + why);
    };
    const auto apply_failed = [&](const std::string& why) {
      return abort("Application transaction impossible pour " + normalized + ": " + why);
    };

    if (!can_stat(*target)) {
      if (::rename(staged->c_str(), target->c_str()) != 0) return apply_failed(last_os_error_text());
      applied.push_back({*target, std::nullopt});
      continue;
    }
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
