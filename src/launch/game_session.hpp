// The game session lock: the file that tells a later launcher process whether the game an earlier one started
// still runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::launch {

inline constexpr std::string_view kSessionLockFileName = "minecraft-session.json";

struct MinecraftSessionLock {
  std::uint32_t pid = 0;
  // Whole seconds since the epoch as the process table gave them; unknown when the process was not found.
  std::optional<std::uint64_t> process_start_time;
  std::string log_path;
  std::chrono::system_clock::time_point started_at;
};

struct GameProcessFacts {
  std::uint64_t start_time = 0;
  bool is_java = false;  // its name or executable is java, java.exe, javaw or javaw.exe, ASCII case ignored
};

// Nothing when no process has this pid.
std::optional<GameProcessFacts> inspect_game_process(std::uint32_t pid);

// Pretty-printed, keys in the record's order, processStartTime left out when unknown, startedAt with a "Z".
std::string session_lock_text(const MinecraftSessionLock& lock);
// Unknown keys are ignored; a duplicate or missing key, a wrong type or trailing text fail.
Result<MinecraftSessionLock> parse_session_lock(std::string_view text);

// The app data directory joined with the lock's file name.
Result<std::filesystem::path> session_lock_path(const Context& ctx);

// Records the game just started; the start time is looked up twice at most. Errors carry "mkdir ", "write "
// or "rename " and the path, with the system's text as their cause.
Status write_minecraft_session_lock(const Context& ctx, std::uint32_t pid,
                                    const std::filesystem::path& log_path);

// Nothing when the file cannot be examined; "read " + path or "parse " + path for a file that cannot be used.
Result<std::optional<MinecraftSessionLock>> read_minecraft_session_lock(const Context& ctx);

// The process the lock names runs: same start time when the lock has one; without it, a lock older than this
// boot (by more than 120 seconds) is stale and otherwise a Java process is live.
bool session_lock_live(const MinecraftSessionLock& lock);

// Whether the recorded game runs; a stale lock is removed (a failed removal is dropped). A lock that cannot
// be read is an error and stays.
Result<bool> game_session_active(const Context& ctx);

// Removes the lock unless it now names another pid whose process is live. A file already gone is success.
Status clear_stale_session_lock(const Context& ctx, std::uint32_t expected_pid);

}  // namespace ov::launch
