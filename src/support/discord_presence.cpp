// The requested Discord rich presence, its generation-counted worker and the connection to the local client.
#include "support/discord_presence.hpp"

#include <cstdlib>
#include <optional>

#include "app/context.hpp"

namespace ov {

namespace {

// Each request changes the wanted presence and raises a generation number under the state lock,
// then queues a job carrying that number. The job talks to Discord only while its number is still
// the newest, so outdated jobs end without effect on the stored connection. The state lock guards
// the wanted activity and the client lock the connection; where both are held, the client lock is
// taken first, an order that new code must keep to avoid a deadlock.
constexpr const char* kName = "Ombrel Vale";

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

PresenceSettings settings_of(const Context& ctx) {
  const BuildSettings& s = ctx.settings();
  return {s.discord_application_id, s.product_site_url, s.community_invite_url};
}

void drop_connection(std::unique_ptr<discord_ipc::Connection>& connection, bool clear_first) {
  if (!connection) return;
  if (clear_first) (void)connection->set_activity(nullptr);
  connection->close();
  connection.reset();
}

}  // namespace

nlohmann::ordered_json build_presence_activity(const PresenceState& activity, const PresenceSettings& settings) {
  nlohmann::ordered_json out;
  if (const auto* in_game = std::get_if<presence::InGame>(&activity)) {
    out["details"] = "En aventure sur Ombrel Vale";
    out["timestamps"] = nlohmann::ordered_json{{"start", in_game->start_unix_ms}};
  } else {
    // Cleared would also get the second text, so the caller must filter it out first.
    out["details"] = std::holds_alternative<presence::Launching>(activity) ? "Lance Minecraft" : "Prépare son aventure";
    out["state"] = kName;
  }
  out["assets"] = nlohmann::ordered_json{{"large_image", "ombrel"}, {"large_text", kName}};
  out["buttons"] = nlohmann::ordered_json::array(
      {nlohmann::ordered_json{{"label", "Découvrir Ombrel Vale"}, {"url", settings.product_site_url}},
       nlohmann::ordered_json{{"label", "Rejoindre la communauté"}, {"url", settings.community_invite_url}}});
  return out;
}

bool presence_generation_is_current(DiscordPresence& presence, std::uint64_t generation) {
  // The answer can go stale once the state lock is released. Callers therefore hold the client
  // lock from this check through the send: if request 6 arrives while job 5 sends, job 6 waits for
  // that lock and then replaces the activity.
  return generation != 0 && presence.state.lock()->generation == generation;
}

void apply_discord_presence(DiscordPresence& presence, std::uint64_t generation, const PresenceSettings& settings) {
  // Copied in one locked step, so that activity and generation belong together and no lock is held
  // during the sends.
  const PresenceRequest wanted = *presence.state.lock();
  if (generation == 0 || generation != wanted.generation) return;
  const bool show = !std::holds_alternative<presence::Cleared>(wanted.activity) && wanted.enabled;

  {
    auto client = presence.client.lock();
    if (!presence_generation_is_current(presence, generation)) return;
    if (!show) {
      drop_connection(*client, true);
      return;
    }
    if (*client) {
      // A failed send is not retried here; the emptied slot makes the next request connect afresh.
      if (!(*client)->set_activity(build_presence_activity(wanted.activity, settings))) drop_connection(*client, false);
      return;
    }
  }

  // Connected without holding the connection slot, so that shutdown and newer requests never wait on a peer.
  auto opened = discord_ipc::Connection::connect(settings.application_id, environment);
  if (!opened) return;
  auto client = presence.client.lock();
  // While connecting no lock was held, so a newer request or a shutdown may have come, or another
  // job may have filled the slot.
  if (!presence_generation_is_current(presence, generation) || *client) {
    // The newer request's worker connects for itself.
    (*opened)->close();
    return;
  }
  *client = std::move(*opened);
  if (!(*client)->set_activity(build_presence_activity(wanted.activity, settings))) drop_connection(*client, false);
}

void request_presence(Context& ctx, const std::function<void(PresenceRequest&)>& change) {
  std::uint64_t generation = 0;
  {
    auto state = ctx.presence().state.lock();
    change(*state);
    generation = ++state->generation;
  }
  // The job shares ownership of the presence and copies the settings, so it never uses ctx.
  std::shared_ptr<DiscordPresence> presence = ctx.presence_handle();
  auto job = [presence, generation, settings = settings_of(ctx)] {
    apply_discord_presence(*presence, generation, settings);
  };
#ifdef OV_TEST_PROFILE
  if (presence->worker_starter) {
    presence->worker_starter(job);
    return;
  }
#endif
  ctx.presence_worker().spawn(job);
}

void presence_set_in_game(Context& ctx, std::int64_t start_unix_ms) {
  request_presence(ctx, [start_unix_ms](PresenceRequest& r) { r.activity = presence::InGame{start_unix_ms}; });
}

void presence_clear(Context& ctx) {
  request_presence(ctx, [](PresenceRequest& r) { r.activity = presence::Cleared{}; });
}

void presence_shutdown(DiscordPresence& presence) {
  std::uint64_t generation = 0;
  {
    auto state = presence.state.lock();
    state->activity = presence::Cleared{};
    generation = ++state->generation;
  }
  // A job still connecting does not hold this lock; it later finds its generation outdated and
  // closes its own connection.
  auto client = presence.client.try_lock();
  if (!client) return;
  if (presence_generation_is_current(presence, generation)) drop_connection(**client, true);
}

}  // namespace ov
