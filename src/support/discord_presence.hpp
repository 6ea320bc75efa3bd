// The requested Discord rich presence, its generation-counted worker and the connection to the local client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/discord_ipc/ipc_client.hpp"
#include "platform/guarded.hpp"

namespace ov {

namespace presence {
struct Preparing {};
struct Launching {};
struct InGame {
  std::int64_t start_unix_ms = 0;
};
struct Cleared {};
}  // namespace presence

using PresenceState = std::variant<presence::Preparing, presence::Launching, presence::InGame, presence::Cleared>;

struct PresenceRequest {
  PresenceState activity = presence::Preparing{};
  std::uint64_t generation = 0;  // a worker started with 0 never acts
  bool enabled = false;
};

// The build's Discord application and the addresses of the activity's two buttons.
struct PresenceSettings {
  std::string application_id;
  std::string product_site_url;
  std::string community_invite_url;
};

struct DiscordPresence {
  Guarded<PresenceRequest> state;
  // Held by a worker while it uses the stored connection, never while it connects.
  Guarded<std::unique_ptr<discord_ipc::Connection>> client;
#ifdef OV_TEST_PROFILE
  // Tests: receives each worker instead of the presence thread, so that races run in a chosen order.
  std::function<void(std::function<void()>)> worker_starter;
#endif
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
