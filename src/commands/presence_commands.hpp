// The three Discord presence commands.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// Sets the enabled flag (a cleared activity comes back as Preparing when enabling), raises the generation
// and starts the presence worker with it. Answers null.
Result<nlohmann::ordered_json> set_discord_presence_enabled(Context& ctx, const Args& args);
// Requests the Launching activity, raises the generation and starts the worker. Answers null.
Result<nlohmann::ordered_json> set_discord_presence_launching(Context& ctx, const Args& args);
// presence_clear. Answers null.
Result<nlohmann::ordered_json> clear_discord_presence(Context& ctx, const Args& args);

}  // namespace ov::commands
