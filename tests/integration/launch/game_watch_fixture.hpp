// Starts the stand-in game the way a launch does (output to a 0600 log, recorded in the slots and the session
// lock) and hands it to the watcher; shared by the watcher tests and their launcher child.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/context.hpp"
#include "fixtures/game/standin_install.hpp"
#include "fixtures/java/fake_jdk.hpp"
#include "launch/game_session.hpp"
#include "launch/game_watcher.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/process/spawn.hpp"

namespace ov::test {

struct StartedGame {
  std::uint32_t pid = 0;
  std::filesystem::path log_path;
};

// Writes the mode file, starts the game in game_dir and watches it. Errors come back as texts.
inline Result<StartedGame> start_watched_game(Context& ctx, const std::filesystem::path& game_dir,
                                              const std::string& mode, const std::string& log_name = "game.log") {
  std::filesystem::create_directories(game_dir);
  write_game_mode(game_dir, mode);
  const std::filesystem::path logs_dir = OV_TRY(ctx.app_data_dir()) / "logs";
  std::filesystem::create_directories(logs_dir);
  StartedGame started{0, logs_dir / log_name};
  fs::UniqueFd log(::open(started.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!log) return fail("open " + started.log_path.string());

  process::SpawnOptions options;
  options.argv = standin_game_command(kOpenJdk17Home / "bin" / "java", {"--username", "Joueur"});
  options.env = process::current_environment();
  options.out = process::Stdio::to_fd(log.get());
  options.err = process::Stdio::to_fd(log.get());
  options.cwd = game_dir;
  const auto launch_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  process::Child child = OV_TRY(process::spawn(options));
  started.pid = static_cast<std::uint32_t>(child.pid());
  *ctx.app_state().game_pid->lock() = started.pid;
  *ctx.app_state().game_log_path->lock() = started.log_path.string();
  OV_TRY_VOID(launch::write_minecraft_session_lock(ctx, started.pid, started.log_path));
  launch::watch_game_process(ctx, {std::move(child), started.pid, std::chrono::steady_clock::now(), game_dir,
                                   started.log_path, logs_dir, launch_ms});
  return started;
}

}  // namespace ov::test
