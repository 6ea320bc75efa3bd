// Installing a verified update by package kind: an AppImage replaced in place, a Debian or RPM package copied to
// the user's download folder and handed to the desktop's handler.
#include "updater/package_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_dirs.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/process/spawn.hpp"
#include "updater/backup.hpp"

namespace ov::updater {

namespace stdfs = std::filesystem;

namespace {

// A failed stat of any kind reads as absent here, so a link whose target is gone counts as no
// file.
bool exists_following(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Looks at the entry itself, so a dangling link still counts as present, unlike in
// exists_following.
bool entry_at(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Removes what stands at `p` without following a link: a link or file is unlinked, a folder removed whole.
void remove_entry(const stdfs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    // The error_code form reports a failure instead of throwing it.
    stdfs::remove_all(p, ec);
    return;
  }
  ::unlink(p.c_str());
}

// 0 or the errno of the failure; a write that takes no byte is EIO.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // A signal that arrives before any byte is taken gives EINTR; the same bytes are offered
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    // write may take less than it was given: with 1000 bytes offered and 400 taken, the next round
    // starts at byte 400 with 600 left.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

// Reads through one open descriptor from start to end, so the size, the mode and the bytes all
// belong to the same file even if the path is renamed meanwhile. Every failure after the sibling
// is created removes it again before returning.
Status copy_file_through_sibling(const stdfs::path& from, const stdfs::path& to, std::optional<mode_t> mode) {
  fs::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(last_os_error_text());
  // The sibling must lie in the folder of `to`, because rename works only within one file system.
  // A bare file name has no folder part and falls back to ".".
  const stdfs::path parent = fs::parent_of(to).value_or(stdfs::path("."));
  // For /opt/App.AppImage this gives /opt/.App.AppImage.ombrel-update.tmp.
  const stdfs::path tmp =
      (parent.empty() ? stdfs::path(".") : parent) / ("." + to.filename().string() + ".ombrel-update.tmp");
  ::unlink(tmp.c_str());
  // The unlink before this clears the remains of an interrupted run, and O_EXCL then insists on a
  // file created here. Mode 0600 keeps the unfinished copy to its owner until fchmod sets the
  // final bits.
  fs::UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(last_os_error_text());
  // Takes the errno as an argument, since the close and the unlink inside may overwrite the global
  // one.
  const auto failed = [&](int err) {
    out.reset();
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  };
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    if (const int err = write_all(out.get(), buf.data(), static_cast<std::size_t>(n)); err != 0) return failed(err);
  }
  // fchmod is not cut down by the umask, as the mode given to open would be. The mask drops the
  // file type and keeps the permission bits: 0100755 becomes 0755.
  if (::fchmod(out.get(), mode.value_or(st.st_mode & 07777)) != 0) return failed(errno);
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  while (::fsync(out.get()) != 0) {
    if (errno != EINTR) return failed(errno);
  }
  // Closed before the rename: Linux refuses to execute a file that is still open for writing.
  out.reset();
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  }
  return {};
}

namespace {

// The text between the double quotes, a backslash making the next character literal; nothing when the quotes
// do not close or anything but blanks follows them.
std::optional<std::string> quoted_value(std::string_view rest, bool& starts_home, bool& starts_root) {
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  std::string value;
  std::size_t i = 1;
  bool closed = false;
  // Both flags are taken from the raw text, before backslashes are resolved, so an escaped
  // "\$HOME/x" is not mistaken for the home folder.
  starts_home = rest.substr(1, 6) == "$HOME/";
  starts_root = rest.size() > 1 && rest[1] == '/';
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    // A backslash that ends the text has nothing to escape; it is kept as an ordinary character
    // and the value then fails as unclosed.
    if (c == '\\' && i + 1 < rest.size()) {
      value += rest[++i];
    } else if (c == '"') {
      closed = true;
      ++i;
      break;
    } else {
      value += c;
    }
  }
  if (!closed) return std::nullopt;
  for (; i < rest.size(); ++i) {
    // The carriage return is accepted so that lines ending in CR LF still parse.
    if (rest[i] != ' ' && rest[i] != '\t' && rest[i] != '\r') return std::nullopt;
  }
  return value;
}

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::optional<stdfs::path> user_download_dir() {
  const std::optional<stdfs::path> home = home_dir();
  if (!home) return std::nullopt;
  stdfs::path config;
  // Only an absolute XDG_CONFIG_HOME is used; an unset, empty or relative one falls back to
  // .config in the home folder.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    config = *home / ".config";
  }
  const auto text = fs::read_file(config / "user-dirs.dirs");
  if (!text) return std::nullopt;
  return download_dir_from_user_dirs(*text, *home);
}

}  // namespace

// copy_over passes no mode, so the new file takes the permission bits of the download.
ReplaceSteps real_replace_steps() {
  return ReplaceSteps{
      [](const stdfs::path& from, const stdfs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; },
      [](const stdfs::path& from, const stdfs::path& to) { return copy_file_through_sibling(from, to); }};
}

Status replace_appimage(const stdfs::path& download, const stdfs::path& target, const ReplaceSteps& steps) {
  const stdfs::path backup = launcher_backup_path(target);
  // link fails when its new name already exists, so a leftover backup has to go first.
  remove_entry(backup);

  if (exists_following(target)) {
    // A second name for the old file: the target itself stays in place until the new file replaces it.
    if (::link(target.c_str(), backup.c_str()) != 0) {
      if (auto copied = copy_file_with_mode(target, backup, Create::New); !copied) {
        ::unlink(backup.c_str());
        return fail("Backup AppImage: " + copied.error().text());
      }
    }
  }

  // Any rename error leads to the copy, not only the one for crossing file systems.
  if (const int rename_error = steps.rename(download, target); rename_error != 0) {
    if (auto copied = steps.copy_over(download, target); !copied) {
      // Only a step that lost the target needs this: the backup is then the last name of the old
      // file and moves back.
      if (entry_at(backup) && !entry_at(target)) (void)steps.rename(backup, target);
      // The old file is at its place again: its second name goes, unless it is the only one left.
      if (entry_at(backup) && entry_at(target)) ::unlink(backup.c_str());
      return fail("Copie AppImage: rename failed (" + os_error_text(rename_error) + "); copy failed (" +
                  copied.error().text() + ")");
    }
    ::unlink(download.c_str());
  }
  if (entry_at(backup)) ::unlink(backup.c_str());
  return {};
}

std::optional<stdfs::path> download_dir_from_user_dirs(std::string_view text, const stdfs::path& home) {
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is taken whole, and the emptied text then ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    line = skip_blanks(line);
    // Comment lines drop out here; a longer key that merely begins with this one fails at the '='
    // check below. The first usable line wins.
    if (line.substr(0, key.size()) != key) continue;
    line = skip_blanks(line.substr(key.size()));
    if (line.empty() || line.front() != '=') continue;
    line = skip_blanks(line.substr(1));
    bool starts_home = false, starts_root = false;
    const std::optional<std::string> value = quoted_value(line, starts_home, starts_root);
    if (!value) continue;
    if (starts_home) {
      // The home folder itself is not taken as a download folder.
      if (*value == "$HOME/") continue;
      // Drops the six characters of "$HOME/": "$HOME/Downloads" with home /home/u gives
      // /home/u/Downloads.
      return home / value->substr(6);
    }
    if (starts_root) return stdfs::path(*value);
  }
  return std::nullopt;
}

Result<stdfs::path> copy_package_to_downloads(const stdfs::path& package) {
  const std::string name = package.filename().string();
  // The name is appended to another folder below, so it has to name a file there; ".." would lead
  // out of it.
  if (name.empty() || name == "." || name == ".." || package == package.root_path()) {
    return fail("nom de paquet manquant");
  }
  stdfs::path folder;
  // The download folder is used only if it exists as a directory; otherwise the package's own
  // folder serves, and the temporary folder when the path has no folder part.
  if (const auto downloads = user_download_dir(); downloads && fs::stat_kind(*downloads).value_or(fs::FileKind::Missing) ==
                                                                    fs::FileKind::Directory) {
    folder = *downloads;
  } else if (const auto parent = fs::parent_of(package); parent && !parent->empty()) {
    folder = *parent;
  } else {
    const char* tmpdir = std::getenv("TMPDIR");
    folder = tmpdir ? stdfs::path(tmpdir) : stdfs::path("/tmp");
  }
  const stdfs::path destination = folder / name;
  // When source and destination are the same path, copying and then unlinking the source would
  // delete the package, so only its mode is set.
  if (fs::path_components(destination) == fs::path_components(package)) {
    (void)::chmod(package.c_str(), 0644);
    return destination;
  }

  // The source is unlinked only after this succeeds, so a failed copy leaves the package where it
  // was.
  if (auto copied = copy_file_through_sibling(package, destination, 0644); !copied) {
    return fail("Copie du paquet vers " + fs::path_to_lossy(destination) + ": " + copied.error().text());
  }
  ::unlink(package.c_str());
  return destination;
}

Status open_system_installer(const stdfs::path& package) {
  process::SpawnOptions options;
  options.argv = {"xdg-open", package.string()};
  options.env = process::current_environment();
  // Ends each failure message, so the user can still find the package and install it by hand.
  const std::string kept = ". Le paquet vérifié est enregistré ici : " + fs::path_to_lossy(package);
  auto child = process::spawn(options);
  if (!child) return fail("xdg-open indisponible (" + child.error().text() + ")" + kept);
  auto done = child->wait();
  if (!done) return fail("xdg-open indisponible (" + done.error().text() + ")" + kept);
  // Success means that xdg-open exited well; it does not tell whether the package was installed.
  if (done->status.success()) return {};
  // -1 stands in when the child ended without an exit code.
  const int code = done->status.code ? *done->status.code : -1;
  return fail("L'installateur système n'a pas pu être ouvert (xdg-open, code " + std::to_string(code) + ")" + kept);
}

}  // namespace ov::updater
