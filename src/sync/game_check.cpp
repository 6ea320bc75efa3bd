/*
 * Asks for the recorded process first and, when none is recorded or it is gone, falls back to the
 * game session check.
 */
#include "sync/game_check.hpp"

#include "launch/game_session.hpp"
#include "platform/sysinfo/process_info.hpp"

namespace ov {

bool game_running(const Context& ctx) {
  std::optional<std::uint32_t> pid;
  {
    // Held for the copy alone, so the lookups below run without this lock.
    auto recorded = ctx.app_state().game_pid->lock();
    pid = *recorded;
  }
  if (pid && sysinfo::process_info(*pid)) return true;
  const Result<bool> active = launch::game_session_active(ctx);
  return active && *active;
}

}  // namespace ov
