// The requested Discord rich presence and the slot of the connection to the local Discord client.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "platform/guarded.hpp"

namespace ov {

namespace presence {
struct Preparing {};
struct Launching {};
struct InGame {
  std::int64_t start_unix_secs = 0;
};
struct Cleared {};
}  // namespace presence

using PresenceState = std::variant<presence::Preparing, presence::Launching, presence::InGame, presence::Cleared>;

struct PresenceRequest {
  PresenceState activity = presence::Preparing{};
  std::uint64_t generation = 0;
  bool enabled = false;
};

// A live connection to the Discord client.
class PresenceConnection {
 public:
  virtual ~PresenceConnection() = default;
  virtual void clear_activity() = 0;
  virtual void close() = 0;
};

struct DiscordPresence {
  Guarded<PresenceRequest> state;
  Guarded<std::unique_ptr<PresenceConnection>> connection;
};

class Context;

// Starts the worker that shows the requested activity of this generation, without waiting for it. The worker
// arrives with the presence subsystem; until then nothing is started.
void start_apply_discord_presence(Context& ctx, std::uint64_t generation);

// Requests the Cleared activity under a new generation and starts the worker with it.
void presence_clear(Context& ctx);

// At exit: requests Cleared under a new generation, then, unless a later request came meanwhile, clears the
// activity shown and closes the connection. Every failure is silent.
void presence_shutdown(DiscordPresence& presence);

}  // namespace ov
