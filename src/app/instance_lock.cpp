#include "app/instance_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/fs/paths.hpp"
#include "platform/json/json_util.hpp"
#include "platform/os_error.hpp"
#include "platform/sysinfo/process_info.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace ov {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::size_t kProcessNameBytes = 15;

std::uint64_t unix_secs(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The last component as text, when it is a name ("/" and ".." have none).
std::optional<std::string> file_name_text(const stdfs::path& path) {
  const stdfs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return text::to_lossy_utf8(name.native());
}

bool fresh(const stdfs::path& lock_path, std::chrono::system_clock::time_point now) {
  struct stat st {};
  if (::stat(lock_path.c_str(), &st) != 0) return false;
  const auto age = static_cast<std::int64_t>(unix_secs(now)) - static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return age <= kLockStaleSecs;  // a time ahead of now gives a negative age, which counts as fresh
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  return {};
}

Status write_temp_file(const stdfs::path& path, std::string_view text) {
  fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(last_os_error());
  OV_TRY_VOID(write_all(fd.get(), text));
  OV_TRY_VOID(sync_fd(fd.get()));
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(last_os_error());
  return {};
}

std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

void remove_old_temp_files(const stdfs::path& dir, std::chrono::system_clock::time_point now) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const std::string prefix = std::string(kInstanceLockFileName) + ".tmp-";
  const auto now_secs = static_cast<std::int64_t>(unix_secs(now));
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!text::is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::int64_t age = now_secs - static_cast<std::int64_t>(st.st_mtim.tv_sec);
    if (age > kLockStaleSecs) ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

FileId id_of(const struct stat& st) {
  return FileId{st.st_dev, st.st_ino};
}

enum class Judgement { Alive, Stale };

struct Judged {
  Judgement judgement = Judgement::Stale;
  std::optional<FileId> file;  // the file judged, when one was there
  fs::UniqueFd pin;            // keeps its inode number from being reused until the removal is done
};

// Reads and judges the lock through one descriptor, so the judgement belongs to that very file.
Judged judge_existing(const stdfs::path& lock_path, const LockHost& host) {
  fs::UniqueFd fd(::open(lock_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd) {
    // Gone between the failed link and the open: whatever takes the name next was never read, so it is not judged.
    if (errno == ENOENT || ::lstat(lock_path.c_str(), &st) != 0) return {};
    return Judged{Judgement::Stale, id_of(st), {}};
  }
  if (::fstat(fd.get(), &st) != 0) return {};
  Judged judged{Judgement::Stale, id_of(st), {}};
  if (S_ISREG(st.st_mode)) {
    const std::optional<std::string> text = read_all(fd.get());
    const std::optional<LauncherLock> lock = text ? parse_lock(*text) : std::nullopt;
    if (lock && lock_owner_alive(*lock, lock_path, host)) judged.judgement = Judgement::Alive;
  }
  judged.pin = std::move(fd);
  return judged;
}

// Holds an exclusive flock on the folder, so that writing a lock file in place, judging a lock and removing a
// stale one happen one start at a time: no start reads a lock file that another is still writing. The kernel
// drops it when the process ends, so it can never be left behind. Without flock these go on unguarded.
class FolderLock {
 public:
  explicit FolderLock(const stdfs::path& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_) return;
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  fs::UniqueFd fd_;
};

// Removes the judged stale lock and nothing else; called under the FolderLock. Starts racing on one stale
// lock all judge it; once one of them has removed it and another has taken the lock, the name holds a live
// lock that must stay. Under the folder lock the name can only change by a removal, so a name still holding
// the judged file is moved aside; the file moved aside is checked again, and one that is not the judged file
// is put back (link never replaces).
void remove_stale_lock(const stdfs::path& dir, const stdfs::path& lock_path, const FileId& judged,
                       const LockHost& host) {
  static std::atomic<unsigned> serial{0};
  struct stat st {};
  // A folder at the name is left to fail the second attempt, as unlink would.
  if (::lstat(lock_path.c_str(), &st) != 0 || id_of(st) != judged || S_ISDIR(st.st_mode)) return;
  const stdfs::path aside =
      dir / fmt::format("{}.tmp-{}.stale-{}", kInstanceLockFileName, host.own_pid, serial.fetch_add(1));
  if (::rename(lock_path.c_str(), aside.c_str()) != 0) return;
  if (::lstat(aside.c_str(), &st) == 0 && id_of(st) != judged) (void)::link(aside.c_str(), lock_path.c_str());
  ::unlink(aside.c_str());
}

}  // namespace

std::string lock_text(const LauncherLock& lock) {
  nlohmann::ordered_json doc;
  doc["pid"] = lock.pid;
  doc["exe"] = lock.exe;
  doc["created_at"] = lock.created_at;
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<LauncherLock> parse_lock(std::string_view text) {
  if (!json::refuse_nul(text)) return std::nullopt;
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  const auto pid = doc.find("pid");
  const auto exe = doc.find("exe");
  const auto created = doc.find("created_at");
  if (pid == doc.end() || exe == doc.end() || created == doc.end()) return std::nullopt;
  if (!pid->is_number_unsigned() || !exe->is_string() || !created->is_number_unsigned()) return std::nullopt;
  const auto pid_value = pid->get<std::uint64_t>();
  if (pid_value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return LauncherLock{static_cast<std::uint32_t>(pid_value), exe->get<std::string>(),
                      created->get<std::uint64_t>()};
}

std::string normalize_exe_name(std::string_view name) {
  std::string out = text::ascii_lower(name);
  if (out.ends_with(".exe")) out.resize(out.size() - 4);
  return out;
}

bool same_program_name(std::string_view actual, std::string_view expected) {
  const std::string a = normalize_exe_name(actual);
  const std::string e = normalize_exe_name(expected);
  if (a == e) return true;
  return a.size() >= kProcessNameBytes && e.starts_with(a);
}

stdfs::path without_deleted_suffix(const stdfs::path& path) {
  const std::string& native = path.native();
  if (!native.ends_with(kDeletedSuffix)) return path;
  return stdfs::path(native.substr(0, native.size() - kDeletedSuffix.size()));
}

LockHost LockHost::system() {
  LockHost host;
  host.own_pid = static_cast<std::uint32_t>(::getpid());
  std::error_code ec;
  stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (!ec) host.own_exe = without_deleted_suffix(exe);
  host.find_process = [](std::uint32_t pid) -> std::optional<LockProcess> {
    auto info = sysinfo::process_info(pid);
    if (!info) return std::nullopt;
    return LockProcess{std::move(info->name), std::move(info->exe)};
  };
  host.hard_link = [](const stdfs::path& existing, const stdfs::path& link) {
    return ::link(existing.c_str(), link.c_str()) == 0 ? 0 : errno;
  };
  host.rename_noreplace = [](const stdfs::path& from, const stdfs::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  };
  host.now = [] { return std::chrono::system_clock::now(); };
  return host;
}

bool lock_owner_alive(const LauncherLock& lock, const stdfs::path& lock_path, const LockHost& host) {
  if (lock.pid == host.own_pid) return true;
  const std::optional<LockProcess> process = host.find_process(lock.pid);
  if (!process) return false;

  std::optional<std::string> expected;
  if (!lock.exe.empty()) {
    expected = file_name_text(stdfs::path(lock.exe));
  } else if (host.own_exe) {
    expected = file_name_text(*host.own_exe);
  }
  if (!expected) return fresh(lock_path, host.now());

  std::optional<std::string> actual;
  if (process->exe) actual = file_name_text(without_deleted_suffix(*process->exe));
  if (!actual) {
    if (process->name.empty()) return fresh(lock_path, host.now());
    actual = process->name;
  }
  return same_program_name(*actual, *expected);
}

Result<fs::UniqueFd> take_instance_lock(const stdfs::path& app_data_dir, const LockHost& host) {
  const stdfs::path lock_path = app_data_dir / kInstanceLockFileName;
  const stdfs::path temp_path = app_data_dir / fmt::format("{}.tmp-{}", kInstanceLockFileName, host.own_pid);
  const auto open_failure = [&](Error cause) {
    return fail(Error("open " + fs::path_to_lossy(lock_path), std::move(cause)));
  };

  remove_old_temp_files(app_data_dir, host.now());

  for (int attempt = 0; attempt < 2; ++attempt) {
    LauncherLock own;
    own.pid = host.own_pid;
    if (host.own_exe) own.exe = fs::path_to_lossy(*host.own_exe);
    own.created_at = unix_secs(host.now());
    const std::string text = lock_text(own);

    if (auto written = write_temp_file(temp_path, text); !written) return open_failure(written.error());

    // Published whole: a hard link to the temporary file, else the temporary file renamed without replacing.
    const int link_error = host.hard_link(temp_path, lock_path);
    if (link_error == 0) ::unlink(temp_path.c_str());
    const int publish_error =
        link_error == 0 || link_error == EEXIST ? link_error : host.rename_noreplace(temp_path, lock_path);
    if (publish_error == 0) {
      fs::UniqueFd fd(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd) return open_failure(last_os_error());
      return fd;
    }
    if (publish_error != EEXIST) {
      // Neither is possible here: create the lock file itself, exclusively, and write it before any start
      // may judge it.
      FolderLock folder(app_data_dir);
      fs::UniqueFd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      const int open_errno = errno;
      ::unlink(temp_path.c_str());
      if (fd) {
        if (auto w = write_all(fd.get(), text); !w) return open_failure(w.error());
        if (auto s = sync_fd(fd.get()); !s) return open_failure(s.error());
        return fd;
      }
      if (open_errno != EEXIST) return open_failure(os_error(open_errno));
    }
    ::unlink(temp_path.c_str());

    FolderLock folder(app_data_dir);
    const Judged judged = judge_existing(lock_path, host);
    if (judged.judgement == Judgement::Alive) return fail(std::string(kAlreadyRunningText));
    if (judged.file) remove_stale_lock(app_data_dir, lock_path, *judged.file, host);
  }
  return fail(std::string(kLockNotAcquiredText));
}

}  // namespace ov
