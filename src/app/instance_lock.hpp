// The instance lock file: one copy of the launcher at a time works with the app data directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace ov {

inline constexpr std::string_view kInstanceLockFileName = "launcher-instance.lock";
// Temporary lock files older than this are removed; a lock file younger than this (or dated ahead) is fresh.
inline constexpr std::int64_t kLockStaleSecs = 172'800;
inline constexpr std::string_view kAlreadyRunningText =
    "Ombrel Vale Launcher est déjà ouvert sur cette machine.";
inline constexpr std::string_view kLockNotAcquiredText =
    "Impossible d'acquérir le verrou d'instance launcher.";

struct LauncherLock {
  std::uint32_t pid = 0;
  std::string exe;  // lossy UTF-8; empty when unknown
  std::uint64_t created_at = 0;
};

// One compact JSON object with the keys pid, exe, created_at in this order, then a line feed.
std::string lock_text(const LauncherLock& lock);
// The three fields in any order, other keys ignored; nothing for anything else.
std::optional<LauncherLock> parse_lock(std::string_view text);

// ASCII letters lowered, then one trailing ".exe" removed.
std::string normalize_exe_name(std::string_view name);
// Equal once normalised, or the normalised actual name has at least 15 bytes and begins the expected one (the
// kernel's process name is cut at 15 bytes). One-sided: the actual name is the prefix.
bool same_program_name(std::string_view actual, std::string_view expected);

// A path read from /proc loses the " (deleted)" the kernel appends once the file has been replaced.
std::filesystem::path without_deleted_suffix(const std::filesystem::path& path);

struct LockProcess {
  std::string name;                          // the kernel's process name
  std::optional<std::filesystem::path> exe;  // when it can be read
};

// What judging and taking the lock asks of the host; tests replace parts of it.
struct LockHost {
  std::uint32_t own_pid = 0;
  std::optional<std::filesystem::path> own_exe;
  std::function<std::optional<LockProcess>(std::uint32_t pid)> find_process;
  // link(2): 0 or the errno of the failure.
  std::function<int(const std::filesystem::path& existing, const std::filesystem::path& link)> hard_link;
  // renameat2 with RENAME_NOREPLACE: 0 or the errno of the failure.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename_noreplace;
  std::function<std::chrono::system_clock::time_point()> now;

  // This process, /proc, link(2), renameat2 and the system clock.
  static LockHost system();
};

// Whether the process that wrote `lock` still runs this program; the lock file's age counts only when no
// name can be compared.
bool lock_owner_alive(const LauncherLock& lock, const std::filesystem::path& lock_path, const LockHost& host);

// Takes `launcher-instance.lock` in the folder: at most two attempts, a live owner refuses with
// kAlreadyRunningText. The lock appears with its whole content at once (a hard link to a written temporary
// file, or that file renamed without replacing); only where both are refused is it created and written in
// place, under the folder's flock, which judging takes too. The open handle holds the lock until the process
// ends; the file is never removed.
Result<fs::UniqueFd> take_instance_lock(const std::filesystem::path& app_data_dir,
                                        const LockHost& host = LockHost::system());

}  // namespace ov
