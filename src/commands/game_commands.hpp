// The game commands that answer without a launch.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// The game language code (string) or null; see ov::detect_game_language.
Result<nlohmann::ordered_json> detect_game_language(Context& ctx, const Args& args);

}  // namespace ov::commands
