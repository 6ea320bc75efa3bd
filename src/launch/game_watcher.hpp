// The watcher of a started game: waits for its end, releases what the launcher recorded of it, analyses the
// exit and tells the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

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

// Waits for a child in the background and reaps it, so no zombie keeps its pid; nothing else.
void reap_in_background(process::Child child);

}  // namespace ov::launch
