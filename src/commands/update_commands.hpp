// The self-update commands: the check, the installation and the install location, over src/updater.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// UpdateInfo; no arguments. See ov::updater::check_for_update.
Result<nlohmann::ordered_json> check_for_update(Context& ctx, const Args& args);

// UpdateInstallResult; no arguments. See ov::updater::install_update_and_restart.
Result<nlohmann::ordered_json> install_update_and_restart(Context& ctx, const Args& args);

// The location for the configured version ("0.0.0" when none); no arguments, never an error.
Result<nlohmann::ordered_json> get_install_location(Context& ctx, const Args& args);

}  // namespace ov::commands
