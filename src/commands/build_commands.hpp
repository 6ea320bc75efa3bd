// The build flag command.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// Always true: this build gates play behind the player's login.
Result<nlohmann::ordered_json> is_auth_gated_build(Context& ctx, const Args& args);

}  // namespace ov::commands
