// The command that starts the game.
#include "commands/launch_commands.hpp"

#include "launch/launch_command.hpp"
#include "platform/json/from_nlohmann.hpp"

namespace ov::commands {

// The request is parsed before anything is started, so a record that can't be read gives an
// argument error naming request and no launch. A good record is moved into the launch.
Result<nlohmann::ordered_json> launch_minecraft(Context& ctx, const Args& args) {
  Result<launch::LaunchRequest> request =
      json::read_value<launch::LaunchRequest>(json::from_nlohmann(args.json("request")));
  if (!request) return fail(invalid_args_text("launch_minecraft", "request", request.error().text()));
  return launch::to_json(OV_TRY(launch::launch_minecraft(ctx, std::move(*request))));
}

}  // namespace ov::commands
