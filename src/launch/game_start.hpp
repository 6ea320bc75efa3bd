// The start of the game process: its log file, its logged command line, its environment and the spawn.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "launch/launch_error.hpp"
#include "platform/process/spawn.hpp"

namespace ov::launch {

// The variables the game never inherits: Java option injection, the manifest key, an older session token.
inline constexpr std::string_view kGameHiddenVariables[] = {
    "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "OMBREL_MANIFEST_SIGNING_KEY",
    "OMBREL_LAUNCHER_SESSION"};
inline constexpr std::string_view kSessionVariable = "OMBREL_LAUNCHER_SESSION";

// "minecraft-" + local time as "%Y%m%d-%H%M%S" + ".log".
std::string game_log_file_name(std::chrono::system_clock::time_point when);

// ["a", "b \"c\""]: each argument quoted, its quotes and backslashes escaped.
std::string list_notation(const std::vector<std::string>& args);

// The inherited entries without the hidden variables.
std::vector<std::string> game_environment(std::vector<std::string> inherited);

// Overwrites the whole allocation of the text with zeros, then empties it.
void wipe_secret(std::string& secret);

struct GameCommand {
  std::filesystem::path java;
  std::vector<std::string> jvm_args;  // the crash dump pattern is added here when the player set none
  std::string main_class;
  std::vector<std::string> game_args;
  std::filesystem::path game_dir;
  std::optional<std::string> session_token;  // wiped by start_game whatever happens
  std::string loader_name;
  std::string version_id;
  // The credentials placed in the arguments (access token, uuid, xuid, client id): masked wherever they stand
  // when the command line is logged.
  std::vector<std::string> secret_values;
};

// kArgumentTooLongText or kCommandLineTooLongText when the program that start_game would run passes the
// kernel's bounds (kMaxArgumentBytes, kMaxCommandLineBytes), counted as the kernel counts: the program path,
// then every argument and environment entry with its NUL and its pointer.
std::optional<std::string> command_line_refusal(const GameCommand& command,
                                                const std::filesystem::path& logs_dir);

// The same over a program's arguments (the path first) and environment.
std::optional<std::string> exec_bounds_refusal(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env);

struct StartedGame {
  process::Child child;
  std::filesystem::path log_path;
};

// Creates the logs folder and a fresh 0600 log, logs the command line redacted, then starts Java in the game
// folder with stdout to the log and stderr to its duplicate, in the launcher's own process group.
tl::expected<StartedGame, LaunchError> start_game(GameCommand command, const std::filesystem::path& logs_dir);

}  // namespace ov::launch
