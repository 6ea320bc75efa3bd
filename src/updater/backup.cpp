// Backups of the running launcher during an update: the copy beside it, stale copies, tree copies, the restore.
#include "updater/backup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/utf8.hpp"
#include "updater/package_install.hpp"

namespace ov::updater {

namespace {

// Built on first use and then shared, so it does not depend on the start-up order of other files'
// globals.
const std::string& backup_log() {
  static const std::string t = log::module_target("updater");
  return t;
}

// Follows links: a link to a folder counts as a folder, and a dangling link as absent.
bool stat_follow(const std::filesystem::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The entry names of a folder in its own order, or the errno of the failure (listing or a read).
struct Listing {
  std::vector<std::string> names;
  int open_error = 0;
  int read_error = 0;
};

// Names read before a read error stay in the list, so callers can act on them and look at
// `read_error` afterwards.
Listing list_dir(const std::filesystem::path& dir) {
  Listing out;
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) {
    out.open_error = errno;
    return out;
  }
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart.
    // Without this reset an older errno would look like a read error.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      out.read_error = errno;
      break;
    }
    const std::string_view name = e->d_name;
    // Keeping "." or ".." would send the recursive copy back into the same folder or its parent.
    if (name != "." && name != "..") out.names.emplace_back(name);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// Replaces the last extension or adds one: "app.bin" and "app" both give "app.old".
std::filesystem::path launcher_backup_path(const std::filesystem::path& base) {
  std::filesystem::path backup = base;
  backup.replace_extension("old");
  return backup;
}

// Copies content and permission bits. A failure midway leaves the partial destination in place for
// the caller to deal with.
Status copy_file_with_mode(const std::filesystem::path& source, const std::filesystem::path& destination,
                           Create create) {
  fs::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(last_os_error_text());
  // With New, the open fails if anything already stands at the path, a link included. Otherwise an
  // existing file is emptied and a link is followed.
  const int how = create == Create::New ? O_EXCL | O_NOFOLLOW : O_TRUNC;
  fs::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | how | O_CLOEXEC, st.st_mode & 07777));
  if (!out) return fail(last_os_error_text());
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest is sent again from `done`. A return of 0
    // is reported as EIO, which keeps the loop from spinning forever.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(w < 0 ? last_os_error_text() : os_error_text(EIO));
      done += w;
    }
  }
  // The mode given to open is reduced by the umask and ignored for a file that already exists, so
  // it is set again here.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail(last_os_error_text());
  return {};
}

// Merges into an existing destination: files of the same name are overwritten, others stay. It
// stops at the first failure and leaves what was already copied.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination) {
  if (auto made = fs::create_dir_all(destination); !made) {
    return fail("mkdir " + destination.string() + ": " + made.error().text());
  }
  // The whole listing is read and the folder closed before descending, so deep trees do not hold
  // one open descriptor per level.
  const Listing listing = list_dir(source);
  if (listing.open_error) return fail("read_dir: " + os_error_text(listing.open_error));
  for (const std::string& name : listing.names) {
    const std::filesystem::path from = source / name;
    const std::filesystem::path to = destination / name;
    struct stat st {};
    // Links are followed, so the copy holds their content rather than links. A dangling link falls
    // to the file copy, whose open fails and ends the whole copy.
    if (stat_follow(from, st) && S_ISDIR(st.st_mode)) {
      OV_TRY_VOID(copy_dir_recursive(from, to));
    } else if (auto copied = copy_file_with_mode(from, to); !copied) {
      return fail("copy " + from.string() + ": " + copied.error().text());
    }
  }
  // Reported only after the entries that could be read have been copied.
  if (listing.read_error) return fail("entry: " + os_error_text(listing.read_error));
  return {};
}

// `base` only names the backup; `source` is what gets copied. There are three outcomes: the
// backup's path, an empty path when no backup was made (source absent or copy failed), and an
// error only when the old backup cannot be removed. Callers must check for the empty path before
// relying on a backup.
Result<std::filesystem::path> create_launcher_backup(const std::filesystem::path& base,
                                                     const std::filesystem::path& source) {
  const std::filesystem::path backup = launcher_backup_path(base);
  struct stat st {};
  // Whatever stands at the backup path goes without being followed: a link is removed, not written through.
  if (::lstat(backup.c_str(), &st) == 0) {
    std::error_code ec;
    // lstat describes the link itself, so a link to a folder takes the other branch and only the
    // link is removed.
    if (S_ISDIR(st.st_mode)) {
      std::filesystem::remove_all(backup, ec);
    } else {
      std::filesystem::remove(backup, ec);
    }
    if (ec) return fail("Suppression ancien backup: " + os_error_text(ec.value()));
  }
  if (stat_follow(source, st) && S_ISDIR(st.st_mode)) {
    if (auto copied = copy_dir_recursive(source, backup); !copied) {
      log::warn(backup_log(), "create_backup skipped (filesystem likely read-only): Backup .app: {}",
                copied.error().text());
      return std::filesystem::path();
    }
    return backup;
  }
  if (!stat_follow(source, st)) return std::filesystem::path();
  // New fits the removal above: the path should now be free, and anything that appeared there
  // since makes the copy fail instead of being overwritten.
  if (auto copied = copy_file_with_mode(source, backup, Create::New); !copied) {
    log::warn(backup_log(), "create_backup skipped (filesystem likely read-only): Backup binaire: {}",
              copied.error().text());
    return std::filesystem::path();
  }
  return backup;
}

void cleanup_old_launcher_backups(const std::filesystem::path& base) {
  const std::filesystem::path name_part = base.filename();
  const std::string name = name_part.string();
  // Refuses a base without a usable name or parent. "/opt/app/" ends in a separator and has an
  // empty file name, with which the patterns below would shrink to a bare ".old" and match
  // unrelated entries.
  if (!base.has_parent_path() || base == base.root_path() || name.empty() || name == "." || name == ".." ||
      !text::is_valid_utf8(name)) {
    return;
  }
  const std::filesystem::path parent = base.parent_path();
  const std::string old_name = name + ".old", bak_name = name + ".bak";
  const std::string old_prefix = name + ".old-", bak_prefix = name + ".bak-";
  // For the name "app" this matches "app.old", "app.bak" and "app.old-1", but not "app.older". A
  // folder that cannot be listed gives no names, so nothing happens.
  for (const std::string& raw : list_dir(parent).names) {
    const std::string entry = text::to_lossy_utf8(raw);
    if (entry != old_name && entry != bak_name && !starts_with(entry, old_prefix) && !starts_with(entry, bak_prefix)) {
      continue;
    }
    // Matching uses the repaired UTF-8 text, but the path is built from the raw bytes so that it
    // names the real entry.
    const std::filesystem::path path = parent / raw;
    log::info(backup_log(), "Cleaning up old launcher backup: {}", path.string());
    std::error_code ec;
    // Errors are dropped and the loop goes on; the log line above records the attempt, not its
    // success.
    std::filesystem::remove_all(path, ec);
  }
}

// The backup is deleted only after a complete copy, so a failed restore leaves it available for
// another try.
Status restore_launcher_backup(const std::filesystem::path& backup, const std::filesystem::path& target) {
  struct stat st {};
  if (!stat_follow(backup, st)) return fail("Pas de backup à restaurer.");
  std::error_code ignored;
  if (S_ISDIR(st.st_mode)) {
    struct stat target_st {};
    if (stat_follow(target, target_st) && S_ISDIR(target_st.st_mode) &&
        !std::equal(target.begin(), target.end(), backup.begin(), backup.end())) {
      // copy_dir_recursive only adds and overwrites, so without this removal files absent from the
      // backup would survive in the restored tree.
      std::filesystem::remove_all(target, ignored);
    }
    if (auto copied = copy_dir_recursive(backup, target); !copied) {
      return fail("Restauration backup: " + copied.error().text());
    }
    std::filesystem::remove_all(backup, ignored);
    return {};
  }
  // The result is ignored because a folder that is still missing makes the copy below fail with
  // its own error.
  if (const auto parent = fs::parent_of(target); parent && !parent->empty()) (void)fs::create_dir_all(*parent);
  // A running executable cannot be opened for writing: the copy goes through a sibling renamed over it.
  if (auto copied = copy_file_through_sibling(backup, target); !copied) {
    return fail("Restauration backup: " + copied.error().text());
  }
  std::filesystem::remove(backup, ignored);
  return {};
}

}  // namespace ov::updater
