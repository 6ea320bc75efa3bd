// The end of a game: its exit status, the newest crash report of the launch, the end of its log and the hint
// drawn from them, as the page's "minecraft_exited" event reports it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/process/spawn.hpp"

namespace ov::launch {

inline constexpr std::string_view kGameExitedEvent = "minecraft_exited";

struct GameExitEvent {
  std::uint32_t pid = 0;
  std::optional<std::int32_t> exit_code;  // none after a signal or a failed wait
  bool success = false;
  std::uint64_t duration_secs = 0;
  std::string log_path;
  std::optional<std::string> crash_report_path;
  std::optional<std::string> log_excerpt;  // none when the log cannot be read
  std::optional<std::string> hint;         // "out_of_memory", "graphics"
};

// Every member, in the event's order, null where a value is missing.
nlohmann::ordered_json to_json(const GameExitEvent& event);

// The newest regular "*.txt" of game_dir/crash-reports modified at or after the launch; the first listed wins
// among equal times.
std::optional<std::filesystem::path> choose_crash_report(const std::filesystem::path& game_dir,
                                                         std::int64_t launch_time_ms);

// The last 60 lines of the log's last 65536 bytes, redacted; none when the log cannot be read.
std::optional<std::string> read_log_excerpt(const std::filesystem::path& log_path,
                                            const std::filesystem::path& game_dir,
                                            const std::filesystem::path& logs_dir);

// "out_of_memory" before "graphics", from the excerpt and the crash report's head, ASCII case ignored.
std::optional<std::string> exit_hint(std::string_view excerpt, std::string_view crash_head);

// A status of none is a failed wait. The duration runs from watch_start to the end of the analysis.
GameExitEvent analyze_game_exit(const std::optional<process::ExitStatus>& status,
                                std::chrono::steady_clock::time_point watch_start, std::uint32_t pid,
                                const std::filesystem::path& game_dir, const std::filesystem::path& log_path,
                                const std::filesystem::path& logs_dir, std::int64_t launch_time_ms);

}  // namespace ov::launch
