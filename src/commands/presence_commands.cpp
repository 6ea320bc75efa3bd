#include "commands/presence_commands.hpp"

#include "context.hpp"
#include "discord_presence.hpp"

namespace ov::commands {

Result<nlohmann::ordered_json> set_discord_presence_enabled(Context& ctx, const Args& args) {
  const bool enabled = args.boolean("enabled");
  std::uint64_t generation = 0;
  {
    auto state = ctx.presence().state.lock();
    state->enabled = enabled;
    if (enabled && std::holds_alternative<presence::Cleared>(state->activity)) {
      state->activity = presence::Preparing{};
    }
    generation = ++state->generation;
  }
  start_apply_discord_presence(ctx, generation);
  return nullptr;
}

Result<nlohmann::ordered_json> set_discord_presence_launching(Context& ctx, const Args&) {
  std::uint64_t generation = 0;
  {
    auto state = ctx.presence().state.lock();
    state->activity = presence::Launching{};
    generation = ++state->generation;
  }
  start_apply_discord_presence(ctx, generation);
  return nullptr;
}

Result<nlohmann::ordered_json> clear_discord_presence(Context& ctx, const Args&) {
  presence_clear(ctx);
  return nullptr;
}

}  // namespace ov::commands
