// The wanted Discord presence and the connection its workers share: managed state the context owns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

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

using PresenceState =
    std::variant<presence::Preparing, presence::Launching, presence::InGame, presence::Cleared>;

struct PresenceRequest {
  PresenceState activity = presence::Preparing{};
  std::uint64_t generation = 0;  // a worker started with 0 never acts
  bool enabled = false;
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

}  // namespace ov
