// The game watcher: one detached thread per game, waiting on its own child only.
#include "launch/game_watcher.hpp"

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/shell_api.hpp"
#include "launch/game_exit.hpp"
#include "launch/game_session.hpp"
#include "platform/log/log.hpp"
#include "support/discord_presence.hpp"

namespace ov::launch {
namespace {

const std::string kGameWatcherLog = log::module_target("launch::orchestrator");

// Empties the slots only while they still describe this game; answers whether it did.
bool release_game_slots(AppState& app, std::uint32_t pid) {
  {
    auto slot = app.game_pid->lock();
    if (*slot != pid) return false;
    slot->reset();
  }
  app.game_log_path->lock()->reset();
  return true;
}

void reveal_main_window(const Context& ctx) {
  std::shared_ptr<WindowHost> host = ctx.window_host();
  if (!host) return;
  ctx.post_to_main([host] { reveal_window(host->window(kMainWindowLabel)); });
}

std::string code_text(const std::optional<std::int32_t>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

// Everything after the end of the game, while the context is held.
void finish_watch(Context& ctx, const GameWatchInputs& in, const std::optional<process::ExitStatus>& status) {
  AppState app = ctx.app_state();
  if (release_game_slots(app, in.pid)) presence_clear(ctx);
  (void)clear_stale_session_lock(ctx, in.pid);

  GameExitEvent event;
  try {
    event = ctx.blocking()
                .submit([&] {
                  return analyze_game_exit(status, in.watch_start, in.pid, in.game_dir, in.log_path, in.logs_dir,
                                           in.launch_time_ms);
                })
                .get();
  } catch (const std::exception&) {
    return;
  }

  if (event.success) {
    log::info(kGameWatcherLog, "Minecraft (pid {}) fermé normalement après {} s", event.pid,
              event.duration_secs);
  } else {
    log::warn(kGameWatcherLog, "Minecraft (pid {}) s'est arrêté anormalement: code {} après {} s", event.pid,
              code_text(event.exit_code), event.duration_secs);
    reveal_main_window(ctx);
  }
  (void)ctx.emit(kGameExitedEvent, to_json(event));
}

// Runs job on a thread of its own; when none can start, on the task pool, which grows.
bool start_detached(Context* ctx, std::function<void()> job) {
  try {
    std::thread(job).detach();
    return true;
  } catch (const std::exception&) {
  }
  if (ctx == nullptr) return false;
  try {
    ctx->tasks().spawn(std::move(job));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void watch_game_process(Context& ctx, GameWatchInputs inputs) {
  auto state = std::make_shared<GameWatchInputs>(std::move(inputs));
  std::shared_ptr<runtime::Lifeline> lifeline = ctx.lifeline();
  Context* context = &ctx;
  const bool started = start_detached(&ctx, [state, lifeline, context] {
    std::optional<process::ExitStatus> status;
    if (auto done = state->child.wait()) {
      status = done->status;
    } else {
      // Killing or reaping a process we could not wait for could reach another one.
      state->child.release();
    }
    auto hold = lifeline->try_hold();
    if (!hold) return;
    try {
      finish_watch(*context, *state, status);
    } catch (...) {
      // The watcher has nobody to answer to.
    }
  });
  if (!started) {
    log::error(kGameWatcherLog, "Surveillance de Minecraft (pid {}) impossible: aucun fil disponible",
               state->pid);
    state->child.release();
  }
}

void reap_in_background(process::Child child, std::optional<RecordedGame> recorded) {
  auto state = std::make_shared<process::Child>(std::move(child));
  if (!start_detached(nullptr, [state, recorded = std::move(recorded)]() mutable {
        if (!state->wait()) {
          state->release();
          return;
        }
        if (recorded) release_game_slots(recorded->app, recorded->pid);
      })) {
    state->release();
  }
}

}  // namespace ov::launch
