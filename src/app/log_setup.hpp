// The first steps of start-up: the log folder, rotation of the launcher log, trimming of game logs, logging
// on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_settings.hpp"

namespace ov {

inline constexpr std::string_view kLauncherLogName = "launcher.log";
inline constexpr std::string_view kRotatedLogName = "launcher.log.1";
// A launcher log of this size or more is rotated at start (more than 5 MiB).
inline constexpr std::uintmax_t kRotateAtBytes = 5'242'881;
inline constexpr std::size_t kKeptGameLogs = 10;

// What the log folder's preparation leaves for logging, which does not exist yet.
struct LogStart {
  std::vector<std::string> notes;  // problems met, logged at WARN once logging runs
  int fd = -1;                     // the open launcher log, or -1
  std::filesystem::path log_dir;   // data directory / identifier / "logs", as computed
};

// Deletes one file; 0 or the errno of the failure. Tests pass one that fails.
using RemoveFileFn = int (*)(const std::filesystem::path& path);

// Creates the log folder, rotates "launcher.log" past the threshold, keeps the newest game logs
// ("minecraft-*.log") and opens "launcher.log" for appending with mode 0600. Never fails: problems become
// notes.
LogStart prepare_log_folder(const std::filesystem::path& data_dir, std::string_view identifier,
                            RemoveFileFn remove_file = nullptr);

// Builds the level filter from the environment, installs the pipeline on the log file (standard output when
// there is none), then logs the banner at INFO and each note at WARN.
void start_logging(std::string_view version, LogStart&& start);

// Both, for the data directory of the environment ("." when there is none) and the build's identifier.
void start_logging(const BuildSettings& settings);

}  // namespace ov
