/*
 * Thin adapters that run an updater function and serialise its result as ordered JSON. In the
 * check and the installation, OV_TRY hands a failure straight back to the caller, so the
 * conversion only sees a finished result.
 */
#include "commands/update_commands.hpp"

#include "app/context.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater/install_update.hpp"

namespace ov::commands {

Result<nlohmann::ordered_json> check_for_update(Context& ctx, const Args&) {
  const updater::UpdateInfo info = OV_TRY(updater::check_for_update(ctx));
  return updater::update_info_json(info);
}

Result<nlohmann::ordered_json> install_update_and_restart(Context& ctx, const Args&) {
  const updater::UpdateInstallResult result = OV_TRY(updater::install_update_and_restart(ctx));
  return updater::update_install_result_json(result);
}

Result<nlohmann::ordered_json> get_install_location(Context& ctx, const Args&) {
  return install_location_json(describe_install_location(ctx, version_or_default(ctx.settings().version)));
}

}  // namespace ov::commands
