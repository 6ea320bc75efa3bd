#include "commands/game_commands.hpp"

#include "game_options.hpp"

namespace ov::commands {

Result<nlohmann::ordered_json> detect_game_language(Context& ctx, const Args& args) {
  auto language = ov::detect_game_language(ctx, args.optional_string("gameDir"));
  if (!language) return fail(std::move(language).error());
  if (!*language) return nullptr;
  return nlohmann::ordered_json(std::move(**language));
}

}  // namespace ov::commands
