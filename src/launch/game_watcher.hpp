// The watcher of a started game: waits for its end, releases what the launcher recorded of it, analyses the
// exit and tells the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/app_state.hpp"
#include "platform/process/spawn.hpp"

namespace ov {
class Context;
}

namespace ov::launch {

struct GameWatchInputs {
  process::Child child;
  std::uint32_t pid = 0;
  std::chrono::steady_clock::time_point watch_start;
  std::filesystem::path game_dir;
  std::filesystem::path log_path;
  std::filesystem::path logs_dir;
  std::int64_t launch_time_ms = 0;
};

// Starts the detached watcher and returns at once; the slots come from ctx.app_state(). The child is never
// destroyed while the game runs: a launcher that ends leaves the game running. A watcher that wakes after the
// context has ended does nothing more.
void watch_game_process(Context& ctx, GameWatchInputs inputs);

// A game recorded in the state's slots under its pid.
struct RecordedGame {
  AppState app;
  std::uint32_t pid = 0;
};

// Waits for a child in the background and reaps it, so no zombie keeps its pid. For a recorded game, the
// slots are emptied once it is collected, only while they still hold its pid: a reused pid must not pass for
// it.
void reap_in_background(process::Child child, std::optional<RecordedGame> recorded = std::nullopt);

}  // namespace ov::launch
