/*
 * Reads the page's request into a typed record, passes it to the java_runtime detection or
 * installation, and serializes what comes back. A request that can't be read stops the command
 * before any runtime work starts.
 */
#include "commands/java_commands.hpp"

#include "app/app_dirs.hpp"
#include "app/context.hpp"
#include "java_runtime/detection.hpp"
#include "java_runtime/install_command.hpp"
#include "platform/json/from_nlohmann.hpp"

namespace ov::commands {

namespace {

// The request record, or the argument error naming `request` with the reader's reason.
template <class T>
Result<T> read_java_request(std::string_view command, const Args& args) {
  Result<T> request = json::read_value<T>(json::from_nlohmann(args.json("request")));
  if (!request) return fail(invalid_args_text(command, "request", request.error().text()));
  return request;
}

}  // namespace

Result<nlohmann::ordered_json> detect_java_runtimes(Context& ctx, const Args& args) {
  const auto request =
      OV_TRY(read_java_request<java_runtime::JavaDetectionRequest>("detect_java_runtimes", args));
  // Detection needs the app data folder to locate the managed runtimes, so the command fails here
  // when that folder can't be resolved.
  const std::filesystem::path managed_dir = managed_java_dir(OV_TRY(ctx.app_data_dir()));
  const java_runtime::JavaDetectionReport report =
      java_runtime::detect_java_runtimes(java_runtime::detection_inputs(request, managed_dir));
  return java_runtime::to_json(report);
}

Result<nlohmann::ordered_json> install_java_runtime(Context& ctx, const Args& args) {
  const auto request =
      OV_TRY(read_java_request<java_runtime::JavaInstallRequest>("install_java_runtime", args));
  // app_data_dir() is passed as it is, without its own OV_TRY, so a failure to resolve it reaches
  // the installer instead of ending the command here.
  const java_runtime::JavaInstallResult result = OV_TRY(java_runtime::install_java_runtime(
      ctx.settings(), ctx.app_data_dir(), request.target_dir, java_runtime::context_emitter(ctx)));
  return java_runtime::to_json(result);
}

}  // namespace ov::commands
