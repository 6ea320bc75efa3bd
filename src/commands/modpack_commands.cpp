/*
 * Reads each command's request into a typed record, runs the matching sync, verification, version
 * or path function, and turns the outcome into JSON. Download, sync and repair share run_sync,
 * where just the command name and the repair flag differ. The command name is carried along so
 * that argument errors name the command the page called.
 */
#include "commands/modpack_commands.hpp"

#include "launch/game_control.hpp"
#include "platform/json/from_nlohmann.hpp"
#include "sync/install_path.hpp"
#include "sync/sync_run.hpp"
#include "sync/verify_command.hpp"

namespace ov::commands {

namespace {

// Whether a game runs, asked by the sync and the verification under the operation lock.
std::function<bool()> game_check(Context& ctx) {
  // Captures ctx by reference, so the returned function must not be kept beyond the context's
  // life. It asks anew at each call, so the answer is current when the check is made.
  return [&ctx] { return launch::is_minecraft_running(ctx); };
}

// The request record, or the argument error naming `request` with the reader's reason.
template <class T>
Result<T> read_request(std::string_view command, const Args& args) {
  Result<T> request = json::read_value<T>(json::from_nlohmann(args.json("request")));
  if (!request) return fail(invalid_args_text(command, "request", request.error().text()));
  return request;
}

Result<nlohmann::ordered_json> run_sync(std::string_view command, Context& ctx, const Args& args, bool repair) {
  const SyncRequest request = OV_TRY(read_request<SyncRequest>(command, args));
  return serialize_sync_result(OV_TRY(run_modpack_sync(ctx, request, repair, game_check(ctx))));
}

}  // namespace

// Does the same work as sync_modpack; the name passed on differs only for argument error text.
Result<nlohmann::ordered_json> download_modpack(Context& ctx, const Args& args) {
  return run_sync("download_modpack", ctx, args, false);
}

Result<nlohmann::ordered_json> sync_modpack(Context& ctx, const Args& args) {
  return run_sync("sync_modpack", ctx, args, false);
}

Result<nlohmann::ordered_json> repair_modpack(Context& ctx, const Args& args) {
  return run_sync("repair_modpack", ctx, args, true);
}

Result<nlohmann::ordered_json> verify_modpack(Context& ctx, const Args& args) {
  const VerifyRequest request = OV_TRY(read_request<VerifyRequest>("verify_modpack", args));
  return verify_report_to_json(OV_TRY(ov::verify_modpack(ctx, request, game_check(ctx))));
}

Result<nlohmann::ordered_json> installed_modpack_version(Context& ctx, const Args& args) {
  const auto request = OV_TRY(read_request<ModpackPathRequest>("installed_modpack_version", args));
  return installed_modpack_version_to_json(OV_TRY(ov::installed_modpack_version(ctx, request)));
}

// The function name ends in _arm, but argument errors carry the command's name without it.
Result<nlohmann::ordered_json> resolve_modpack_install_path_arm(Context& ctx, const Args& args) {
  const auto request = OV_TRY(read_request<ModpackPathRequest>("resolve_modpack_install_path", args));
  return nlohmann::ordered_json(OV_TRY(resolve_modpack_install_path(ctx, request)));
}

}  // namespace ov::commands
