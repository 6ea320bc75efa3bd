#include "discord_presence.hpp"

#include "context.hpp"

namespace ov {

namespace {

std::uint64_t request_cleared(DiscordPresence& presence) {
  auto state = presence.state.lock();
  state->activity = presence::Cleared{};
  return ++state->generation;
}

}  // namespace

void start_apply_discord_presence(Context&, std::uint64_t) {
  // The worker comes with the connection to the Discord client; it will run on ctx.blocking().
}

void presence_clear(Context& ctx) {
  start_apply_discord_presence(ctx, request_cleared(ctx.presence()));
}

void presence_shutdown(DiscordPresence& presence) {
  const std::uint64_t generation = request_cleared(presence);
  auto connection = presence.connection.lock();
  if (!*connection) return;
  if (presence.state.lock()->generation != generation) return;
  // Leaving anyway: a failure of either step is dropped.
  try {
    (*connection)->clear_activity();
  } catch (...) {
  }
  try {
    (*connection)->close();
  } catch (...) {
  }
  connection->reset();
}

}  // namespace ov
