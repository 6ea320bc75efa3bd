#include "transfer/transaction.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fmt/core.h>

#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/os_error.hpp"
#include "platform/time/format.hpp"
#include "transfer/beneath.hpp"
#include "transfer/path_texts.hpp"
#include "transfer/paths.hpp"

namespace ov {

namespace stdfs = std::filesystem;

namespace {

bool can_stat(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// A name in an open folder, as a rename or a removal takes it.
struct At {
  int dir;
  const char* name;
};

At at(const JoinRoot::Parent& parent) {
  return {parent.folder.get(), parent.name.c_str()};
}

bool present(At a) {
  struct stat st {};
  return ::fstatat(a.dir, a.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether `parent`, opened for `path`, is still the folder that `path` reaches from the root: one moved out
// meanwhile would have taken a file renamed into it along.
bool still_in_place(const JoinRoot& root, const stdfs::path& path, const JoinRoot::Parent& parent) {
  const JoinRoot::Parent again = root.open_parent(path, false);
  struct stat opened {};
  struct stat reached {};
  return again.error == 0 && ::fstat(parent.folder.get(), &opened) == 0 &&
         ::fstat(again.folder.get(), &reached) == 0 && opened.st_dev == reached.st_dev &&
         opened.st_ino == reached.st_ino;
}

#ifdef OV_TEST_PROFILE
std::function<void(std::string_view)>& transaction_move_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}
#endif

// Never replaces an existing backup: with the same path listed twice, a plain rename would put the file this
// transaction just applied over the old content, and undoing the transaction would then lose both.
Status move_to_backup(At target, At backup) {
  if (::renameat2(target.dir, target.name, backup.dir, backup.name, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(last_os_error_text());
  // File systems without RENAME_NOREPLACE.
  if (present(backup)) return fail(os_error_text(EEXIST));
  if (::renameat(target.dir, target.name, backup.dir, backup.name) != 0) return fail(last_os_error_text());
  return {};
}

#ifdef OV_TEST_PROFILE
std::atomic<int> forced_exchange_error{0};
#endif

// renameat2(RENAME_EXCHANGE): 0, or -1 with errno set.
int exchange(At a, At b) {
#ifdef OV_TEST_PROFILE
  if (const int error = forced_exchange_error.load(); error != 0) {
    errno = error;
    return -1;
  }
#endif
  return ::renameat2(a.dir, a.name, b.dir, b.name, RENAME_EXCHANGE);
}

int rename_at(At from, At to) {
  return ::renameat(from.dir, from.name, to.dir, to.name);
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

using transfer::open_beneath;

int open_folder_beneath(int dir, const std::string& relative) {
  return open_beneath(dir, relative, true);
}

// The components of `path` after those of `prefix`; nothing when `prefix` is not a whole-component prefix.
std::optional<std::vector<std::string>> components_below(const stdfs::path& path, const stdfs::path& prefix) {
  std::vector<std::string> parts = fs::path_components(path);
  const std::vector<std::string> head = fs::path_components(prefix);
  if (head.size() > parts.size() || !std::equal(head.begin(), head.end(), parts.begin())) return std::nullopt;
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(head.size()));
  return parts;
}

std::string joined_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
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

JoinRoot::Parent JoinRoot::open_parent(const stdfs::path& path, bool make) const {
  Parent out;
  if (!canonical_ || !dir_) {
    out.error = canonical_ ? EBADF : ENOENT;
    return out;
  }
  std::optional<std::vector<std::string>> parts = components_below(path, *canonical_);
  if (!parts) parts = components_below(path, root_);
  if (!parts) {
    out.error = EXDEV;
    return out;
  }
  if (parts->empty()) {
    // The root itself ("" or "."): named in the folder above it, as the path names it.
    const stdfs::path parent = fs::parent_of(path).value_or(stdfs::path());
    out.folder.reset(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    out.name = path.filename().native();
    if (!out.folder) out.error = errno;
    return out;
  }
  out.name = std::move(parts->back());
  parts->pop_back();

  // Most folders are there and reached without a link: one walk of the kernel's. Otherwise part by part.
  if (!parts->empty()) {
    const int fd = open_folder_beneath(dir_.get(), joined_parts(*parts));
    if (fd >= 0) {
      out.folder.reset(fd);
      return out;
    }
  }
  fs::UniqueFd current(::fcntl(dir_.get(), F_DUPFD_CLOEXEC, 0));
  if (!current) {
    out.error = errno;
    return out;
  }
  stdfs::path where = *canonical_;  // what `current` is, as a path
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const std::string& part = (*parts)[i];
    int fd = open_folder_beneath(current.get(), part);
    if (fd == -ENOENT && make) {
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        out.error = errno;
        return out;
      }
      fd = open_folder_beneath(current.get(), part);
    }
    // A file where the last folder goes: what making all folders of the path says of it.
    if (fd == -ENOTDIR && make && i + 1 == parts->size()) fd = -EEXIST;
    if (fd == -ELOOP) {
      // A link: taken where it leads when that is below the root, reached again from the root without one.
      std::unique_ptr<char, decltype(&std::free)> resolved(::realpath((where / part).c_str(), nullptr),
                                                           &std::free);
      if (!resolved) {
        out.error = errno;
        return out;
      }
      where = resolved.get();
      const std::optional<std::vector<std::string>> below = components_below(where, *canonical_);
      if (!below) {
        out.error = EXDEV;
        return out;
      }
      if (below->empty()) {
        fd = ::fcntl(dir_.get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) fd = -errno;
      } else {
        fd = open_folder_beneath(dir_.get(), joined_parts(*below));
        if (fd == -ELOOP) fd = -EXDEV;  // a link again since it was resolved
      }
    } else if (fd >= 0) {
      where /= part;
    }
    if (fd < 0) {
      out.error = -fd;
      return out;
    }
    current.reset(fd);
  }
  out.folder = std::move(current);
  return out;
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

namespace {

// The three roots of a transaction, each resolved once for the whole list; every change is made in a folder
// reached afresh from its root, so a folder exchanged for a link meanwhile is refused, never followed.
struct Roots {
  const JoinRoot& staging;
  const JoinRoot& target;
  const JoinRoot& backup;
};

// One file's move: its manifest path, where it lands and where the file it replaces is kept (none for a new
// file), and the folders it leaves, enters and keeps that file in, each opened from its root.
struct Move {
  std::string relative;
  stdfs::path target;
  std::optional<stdfs::path> backup;
  JoinRoot::Parent from, into, kept;
};

tl::unexpected<Error> apply_failed(const Move& m, const std::string& why) {
  return fail("Application transaction impossible pour " + m.relative + ": " + why);
}

tl::unexpected<Error> backup_failed(const Move& m, const std::string& why) {
  return fail("Backup transaction impossible pour " + m.relative + ": " + why);
}

// A folder that now leads out of its root is refused as the join would refuse it.
std::string out_of_root(const JoinRoot& root, const Move& m) {
  return path_texts::join_traversal(root.root() / m.relative);
}

std::optional<std::string> refused(const JoinRoot& root, const Move& m, const JoinRoot::Parent& parent) {
  if (parent.error == 0) return std::nullopt;
  return parent.error == EXDEV ? out_of_root(root, m) : os_error_text(parent.error);
}

// The file's paths in the three roots and their folders, opened before anything moves.
Result<Move> opened_move(const Roots& roots, std::string relative) {
  Move m;
  m.relative = std::move(relative);
  const stdfs::path staged = OV_TRY(roots.staging.join(m.relative));
  JoinRoot::Joined joined = OV_TRY(roots.target.join_stat(m.relative));
  const stdfs::path backup = OV_TRY(roots.backup.join(m.relative));
  m.target = std::move(joined.path);

  m.into = roots.target.open_parent(m.target, true);
  if (auto why = refused(roots.target, m, m.into)) return fail(*why);
  m.from = roots.staging.open_parent(staged, false);
  if (m.from.error == EXDEV) return fail(out_of_root(roots.staging, m));
  if (m.from.error != 0) return apply_failed(m, os_error_text(m.from.error));
  // Only a file that is replaced needs a place in the backup folder.
  if (joined.status) {
    m.backup = backup;
    m.kept = roots.backup.open_parent(backup, true);
    if (auto why = refused(roots.backup, m, m.kept)) return fail(*why);
    // A backup already there is never replaced (see move_to_backup): refused before anything moves.
    if (present(at(m.kept))) return backup_failed(m, os_error_text(EEXIST));
  }
  return m;
}

// Checked once the file moved: a folder moved out before that took it along, and it comes back.
bool target_moved_out(const Roots& roots, const Move& m) {
  return !still_in_place(roots.target, m.target, m.into);
}

bool backup_moved_out(const Roots& roots, const Move& m) {
  return !still_in_place(roots.backup, *m.backup, m.kept);
}

// A new file: one rename.
Status move_new_file(const Roots& roots, const Move& m) {
  if (rename_at(at(m.from), at(m.into)) != 0) return apply_failed(m, last_os_error_text());
  if (target_moved_out(roots, m)) {
    (void)rename_at(at(m.into), at(m.from));
    return fail(out_of_root(roots.target, m));
  }
  return {};
}

// After the exchange the target holds the new file and the staged name the old one, which goes to the backup.
// Killed in between, the target holds the new file.
Status keep_exchanged(const Roots& roots, const Move& m) {
  if (target_moved_out(roots, m)) {
    (void)exchange(at(m.from), at(m.into));
    return fail(out_of_root(roots.target, m));
  }
  if (auto moved = move_to_backup(at(m.from), at(m.kept)); !moved) {
    (void)exchange(at(m.from), at(m.into));
    return backup_failed(m, moved.error().text());
  }
  if (backup_moved_out(roots, m)) {
    (void)rename_at(at(m.kept), at(m.from));
    (void)exchange(at(m.from), at(m.into));
    return fail(out_of_root(roots.backup, m));
  }
  return {};
}

// No exchange on this file system: two renames, the target missing in between.
Status replace_by_renames(const Roots& roots, const Move& m) {
  if (auto moved = move_to_backup(at(m.into), at(m.kept)); !moved) {
    return backup_failed(m, moved.error().text());
  }
  const auto put_back = [&] { (void)rename_at(at(m.kept), at(m.into)); };
  if (backup_moved_out(roots, m)) {
    put_back();
    return fail(out_of_root(roots.backup, m));
  }
  if (rename_at(at(m.from), at(m.into)) != 0) {
    const std::string error = last_os_error_text();
    put_back();
    return apply_failed(m, error);
  }
  if (target_moved_out(roots, m)) {
    (void)rename_at(at(m.into), at(m.from));
    put_back();
    return fail(out_of_root(roots.target, m));
  }
  return {};
}

// The new file and the old one trade places in one step where the file system allows it.
Status replace_file(const Roots& roots, const Move& m) {
  if (exchange(at(m.from), at(m.into)) == 0) return keep_exchanged(roots, m);
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return replace_by_renames(roots, m);
  return apply_failed(m, last_os_error_text());
}

Result<AppliedFile> apply_file(const Roots& roots, std::string relative) {
  const Move m = OV_TRY(opened_move(roots, std::move(relative)));
#ifdef OV_TEST_PROFILE
  if (transaction_move_hook()) transaction_move_hook()(m.relative);
#endif
  OV_TRY_VOID(m.backup ? replace_file(roots, m) : move_new_file(roots, m));
  return AppliedFile{m.target, m.backup};
}

}  // namespace

Status apply_transaction(const stdfs::path& install_root, const stdfs::path& staging,
                         const std::vector<std::string>& relative_paths, const WallClock& now) {
  const stdfs::path backup_dir = install_root / std::string(kTransactionBackupDir) /
                                 transaction_stamp(now ? now() : std::chrono::system_clock::now());
  if (auto made = fs::create_dir_all(backup_dir); !made) return fail(made.error().text());

  const JoinRoot staging_root(staging), target_root(install_root), backup_root(backup_dir);
  const Roots roots{staging_root, target_root, backup_root};
  std::vector<AppliedFile> applied;
  for (const std::string& path : relative_paths) {
    auto file = apply_file(roots, transfer::normalize_separators(path));
    if (!file) {
      restore_transaction(target_root, backup_root, applied);
      return fail(std::move(file).error());
    }
    applied.push_back(std::move(*file));
  }

  std::error_code ignored;
  stdfs::remove_all(backup_dir, ignored);
  return {};
}

#ifdef OV_TEST_PROFILE
void set_transaction_move_hook(std::function<void(std::string_view)> hook) {
  transaction_move_hook() = std::move(hook);
}

void set_exchange_error(int error) {
  forced_exchange_error = error;
}
#endif

void restore_transaction(const JoinRoot& install_root, const JoinRoot& backup_root,
                         const std::vector<AppliedFile>& applied) {
  for (auto entry = applied.rbegin(); entry != applied.rend(); ++entry) {
    const JoinRoot::Parent target = install_root.open_parent(entry->target, entry->backup.has_value());
    if (target.error != 0) continue;
    // The old file replaces the new one in one rename; without it, the new one is removed.
    if (entry->backup) {
      const JoinRoot::Parent backup = backup_root.open_parent(*entry->backup, false);
      if (backup.error == 0 && present(at(backup)) &&
          ::renameat(backup.folder.get(), backup.name.c_str(), target.folder.get(), target.name.c_str()) ==
              0) {
        continue;
      }
    }
    (void)::unlinkat(target.folder.get(), target.name.c_str(), 0);
  }
}

}  // namespace ov
