/*
 * Gets the log folder ready before logging exists, then turns logging on. prepare_log_folder
 * rotates the launcher log and trims the game logs before it opens the launcher log, so the
 * descriptor refers to the file that will go on growing and not to one about to be renamed.
 * Failures of rotation and trimming collect as notes, because nothing can record them yet.
 * start_logging takes the result, passes the descriptor to the logging pipeline and writes the
 * notes out after the banner.
 */
#include "app/log_setup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <fmt/core.h>

#include "app/app_dirs.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/utf8.hpp"

namespace ov {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kGameLogPrefix = "minecraft-";
constexpr std::string_view kGameLogSuffix = ".log";

int unlink_file(const stdfs::path& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// Keeps one old generation: the earlier rotated file is removed before the current one takes its
// name. A missing, small or non-regular launcher log is left as it is, without a note.
void rotate_launcher_log(const stdfs::path& dir, std::vector<std::string>& notes) {
  const stdfs::path current = dir / kLauncherLogName;
  struct stat st {};
  if (::stat(current.c_str(), &st) != 0) return;
  // A log of 5,242,880 bytes stays in place; one more byte and it is rotated.
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) < kRotateAtBytes) return;
  const stdfs::path rotated = dir / kRotatedLogName;
  ::unlink(rotated.c_str());  // usually missing
  if (::rename(current.c_str(), rotated.c_str()) != 0) {
    notes.push_back(fmt::format("Rotation de launcher.log impossible: {}", last_os_error_text()));
  }
}

struct GameLog {
  stdfs::path canonical;
  std::string name;  // lossy text
  timespec mtime;
};

// Sorts the most recent first. Equal times fall back to nanoseconds and then to the name, so the
// choice of files to delete does not depend on the order the directory lists them in.
bool newer(const GameLog& a, const GameLog& b) {
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
  if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
  return a.name > b.name;
}

void trim_game_logs(const stdfs::path& dir, RemoveFileFn remove_file, std::vector<std::string>& notes) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    notes.push_back(
        fmt::format("Retention des logs: lecture du dossier impossible: {}", last_os_error_text()));
    return;
  }
  // This descriptor belongs to the listing: closedir closes it, so it must not be closed
  // separately or used afterwards.
  const int dir_fd = ::dirfd(listing);
  std::vector<GameLog> logs;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view raw = entry->d_name;
    bool regular = entry->d_type == DT_REG;
    // Some file systems do not report a type. The entry itself is then examined without following
    // links, so a symbolic link is left out just as it is when the type is known.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    // The lossy name serves for matching and sorting only. The path below is built from the raw
    // bytes, so a name that is not valid UTF-8 still leads to the right file.
    std::string name = text::to_lossy_utf8(raw);
    if (!name.starts_with(kGameLogPrefix) || !name.ends_with(kGameLogSuffix)) continue;

    std::error_code ec;
    stdfs::path canonical = stdfs::canonical(dir / raw, ec);
    // The comparison works only if dir is itself canonical, which is why the caller resolves it
    // first.
    if (ec || canonical.parent_path() != dir) continue;

    timespec mtime{};  // the epoch when unreadable
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) mtime = st.st_mtim;
    logs.push_back(GameLog{std::move(canonical), std::move(name), mtime});
  }
  ::closedir(listing);

  if (logs.size() <= kKeptGameLogs) return;
  std::sort(logs.begin(), logs.end(), newer);
  // With 13 matching logs, the ten newest stay and the last three go. A failed deletion becomes a
  // note and the loop carries on.
  for (auto it = logs.begin() + kKeptGameLogs; it != logs.end(); ++it) {
    if (const int err = remove_file(it->canonical); err != 0) {
      notes.push_back(fmt::format("Retention des logs: suppression de {} impossible: {}",
                                  fs::path_to_lossy(it->canonical), os_error_text(err)));
    }
  }
}

}  // namespace

LogStart prepare_log_folder(const stdfs::path& data_dir, std::string_view identifier,
                            RemoveFileFn remove_file) {
  LogStart start;
  start.log_dir = data_dir / std::string(identifier) / kLogsFolder;

  (void)fs::create_dir_all(start.log_dir);  // a failure shows when the log file is opened

  std::error_code ec;

  // When the folder cannot be resolved, rotation and trimming are both skipped, and the launcher
  // log is still tried below.
  const stdfs::path canonical = stdfs::canonical(start.log_dir, ec);
  if (!ec) {
    rotate_launcher_log(canonical, start.notes);
    trim_game_logs(canonical, remove_file ? remove_file : &unlink_file, start.notes);
  }

  const stdfs::path file = start.log_dir / kLauncherLogName;
  // O_NONBLOCK: a FIFO put there never holds up the start; only a regular file becomes the log.
  start.fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (start.fd >= 0) {
    struct stat st {};
    // The check is made on the open descriptor rather than the path, so what is examined is what
    // would be written to.
    if (::fstat(start.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(start.fd);
      start.fd = -1;
      return start;
    }
    (void)::fcntl(start.fd, F_SETFL, O_APPEND);
    // Also an existing file with wider bits.
    ::fchmod(start.fd, 0600);
  } else if (errno != ENXIO) {
    ::chmod(file.c_str(), 0600);
  }
  return start;
}

void start_logging(std::string_view version, LogStart&& start) {
  log::Filter filter = log::Filter::from_env();
  const log::Output output = start.fd >= 0 ? log::Output::file(start.fd) : log::Output::standard_output();
  // When install refuses, the descriptor is still held here and has to be closed; a descriptor of
  // -1 is never closed.
  if (!log::install(output, std::move(filter)) && start.fd >= 0) ::close(start.fd);
  // Past this point the caller's LogStart no longer names a descriptor that was handed over or
  // closed.
  start.fd = -1;
  log::info(log::kRoot, "Launcher v{} started", version);
  for (const std::string& note : start.notes) log::warn(log::kRoot, "{}", note);
}

void start_logging(const BuildSettings& settings) {
  const stdfs::path data_dir = user_data_dir().value_or(stdfs::path("."));
  start_logging(settings.version, prepare_log_folder(data_dir, settings.identifier));
}

}  // namespace ov
