// The two machine-description commands.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// SystemInfo from a fresh reading; never fails.
Result<nlohmann::ordered_json> system_info(Context& ctx, const Args& args);
// DetailedSystemInfo from a fresh reading; never fails.
Result<nlohmann::ordered_json> get_detailed_system_info(Context& ctx, const Args& args);

}  // namespace ov::commands
