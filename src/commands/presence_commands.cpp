/*
 * Command bodies that edit the wanted presence through a callback given to request_presence, or
 * clear it, and answer null.
 */
#include "commands/presence_commands.hpp"

#include "app/context.hpp"
#include "support/discord_presence.hpp"

namespace ov::commands {

Result<nlohmann::ordered_json> set_discord_presence_enabled(Context& ctx, const Args& args) {
  const bool enabled = args.boolean("enabled");
  request_presence(ctx, [enabled](PresenceRequest& r) {
    r.enabled = enabled;
    // Enabling replaces just a cleared activity, so one such as Launching is kept; disabling
    // leaves the activity as it was.
    if (enabled && std::holds_alternative<presence::Cleared>(r.activity)) r.activity = presence::Preparing{};
  });
  return nullptr;
}

Result<nlohmann::ordered_json> set_discord_presence_launching(Context& ctx, const Args&) {
  request_presence(ctx, [](PresenceRequest& r) { r.activity = presence::Launching{}; });
  return nullptr;
}

Result<nlohmann::ordered_json> clear_discord_presence(Context& ctx, const Args&) {
  presence_clear(ctx);
  return nullptr;
}

}  // namespace ov::commands
