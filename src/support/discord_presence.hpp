// The requested Discord rich presence, its generation-counted worker and the connection to the local client.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/presence_state.hpp"

namespace ov {

// The build's Discord application and the addresses of the activity's two buttons.
struct PresenceSettings {
  std::string application_id;
  std::string product_site_url;
  std::string community_invite_url;
};

class Context;

// The activity payload shown for a state other than Cleared.
nlohmann::ordered_json build_presence_activity(const PresenceState& activity, const PresenceSettings& settings);

// True when `generation` is not 0 and still the newest request's.
bool presence_generation_is_current(DiscordPresence& presence, std::uint64_t generation);

// Shows, replaces or clears the activity in Discord unless a newer request came. Every failure is silent and
// leaves no connection stored.
void apply_discord_presence(DiscordPresence& presence, std::uint64_t generation, const PresenceSettings& settings);

// Applies `change` to the wanted presence under a new generation and hands its worker to the presence thread
// without waiting.
void request_presence(Context& ctx, const std::function<void(PresenceRequest&)>& change);

// InGame since `start_unix_ms` (Unix milliseconds, taken right after the game process started).
void presence_set_in_game(Context& ctx, std::int64_t start_unix_ms);

// Cleared.
void presence_clear(Context& ctx);

// At exit, on the calling thread: requests Cleared, then, when no worker holds the connection and no newer
// request came, clears the activity shown and closes the connection. Never waits for a worker.
void presence_shutdown(DiscordPresence& presence);

}  // namespace ov
