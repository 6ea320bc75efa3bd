// The game commands that answer without a launch: the game language, stop and is-running.
#include "commands/game_commands.hpp"

#include "launch/game_control.hpp"
#include "launch/game_options/game_options.hpp"

namespace ov::commands {

Result<nlohmann::ordered_json> detect_game_language(Context& ctx, const Args& args) {
  auto language = ov::detect_game_language(ctx, args.optional_string("gameDir"));
  if (!language) return fail(std::move(language).error());
  if (!*language) return nullptr;
  return nlohmann::ordered_json(std::move(**language));
}

Result<nlohmann::ordered_json> stop_minecraft(Context& ctx, const Args&) { return launch::stop_minecraft(ctx); }

Result<nlohmann::ordered_json> is_minecraft_running(Context& ctx, const Args&) {
  return launch::is_minecraft_running(ctx);
}

}  // namespace ov::commands
