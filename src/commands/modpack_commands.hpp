// The modpack commands: the sync under its three names, the verification, the installed version and the
// install path; each reads its request and calls the sync subsystem.
#pragma once

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov::commands {

Result<nlohmann::ordered_json> download_modpack(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> sync_modpack(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> repair_modpack(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> verify_modpack(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> installed_modpack_version(Context& ctx, const Args& args);
// Runs on the event-loop thread; answers the folder as a JSON string.
Result<nlohmann::ordered_json> resolve_modpack_install_path_arm(Context& ctx, const Args& args);

}  // namespace ov::commands
