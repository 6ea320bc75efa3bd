/*
 * Answers the build flag query with a constant, using neither context nor arguments.
 */
#include "commands/build_commands.hpp"

namespace ov::commands {

Result<nlohmann::ordered_json> is_auth_gated_build(Context&, const Args&) {
  return nlohmann::ordered_json(true);
}

}  // namespace ov::commands
