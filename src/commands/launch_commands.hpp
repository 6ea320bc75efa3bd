// The command that starts the game.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// `request` (LaunchRequest) to LaunchResult; see ov::launch::launch_minecraft.
Result<nlohmann::ordered_json> launch_minecraft(Context& ctx, const Args& args);

}  // namespace ov::commands
