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

// True when the recorded game was killed; see ov::launch::stop_minecraft.
Result<nlohmann::ordered_json> stop_minecraft(Context& ctx, const Args& args);

// Whether a game runs; see ov::launch::is_minecraft_running.
Result<nlohmann::ordered_json> is_minecraft_running(Context& ctx, const Args& args);

}  // namespace ov::commands
