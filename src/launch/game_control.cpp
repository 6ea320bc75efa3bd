// The stop and is-running checks over the pid slot, the process table and the session lock.
#include "launch/game_control.hpp"

#include <signal.h>

#include <cstdint>
#include <optional>

#include "app/context.hpp"
#include "launch/game_session.hpp"
#include "platform/sysinfo/process_info.hpp"

namespace ov::launch {

bool stop_minecraft(Context& ctx) {
  AppState app = ctx.app_state();
  const std::optional<std::uint32_t> pid = *app.game_pid->lock();
  if (!pid) return false;
  bool killed = false;
  if (sysinfo::process_info(*pid)) {
    // The Java process alone: the game has no process group of its own.
    if (::kill(static_cast<pid_t>(*pid), SIGKILL) != 0) return false;
    killed = true;
  }
  app.game_pid->lock()->reset();
  app.game_log_path->lock()->reset();
  (void)clear_stale_session_lock(ctx, *pid);
  return killed;
}

bool is_minecraft_running(Context& ctx) {
  const std::optional<std::uint32_t> pid = *ctx.app_state().game_pid->lock();
  if (pid && sysinfo::process_info(*pid)) return true;
  return game_session_active(ctx).value_or(false);
}

}  // namespace ov::launch
