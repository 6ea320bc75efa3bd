#include "commands/build_commands.hpp"

namespace ov::commands {

Result<nlohmann::json> is_auth_gated_build(Context&, const Args&) {
  return nlohmann::json(true);
}

}  // namespace ov::commands
