// The launch command's own steps, in their order, each refusal ending the command after the lock is released.
#include "launch/launch_command.hpp"

#include "app/app_state.hpp"
#include "app/context.hpp"
#include "files/path_confinement.hpp"
#include "launch/session_token.hpp"
#include "platform/fs/paths.hpp"
#include "platform/text/trim.hpp"

namespace ov::launch {

// Takes a launch request through its refusals, then hands a completed set of inputs to the runner.
// The operation lock is taken first and held until the function returns, so the checks and the
// launch run under the same hold. Each step can end the command with an error, and the session
// token is only requested once the gate, manifest and install folder have passed. The request is
// emptied piece by piece by moves, so its fields must be read before they are handed over.
Result<LaunchResult> launch_minecraft(Context& ctx, LaunchRequest request, const LaunchRunner& runner,
                                      const InlineUpdateCheck& update_check) {
  AppState& app = ctx.app_state();
  const runtime::FifoMutex::Guard held = acquire_operation_lock(*app.operation_lock, *app.sync_in_progress);

  if (request.auth.mode == "offline") return fail(std::string(kOfflineRefusedText));
  OV_TRY_VOID(evaluate_launch_gate(ctx, update_check));
  // Also guards the unchecked dereference of manifest_raw when the inputs are built.
  if (!request.manifest_raw || text::trim(*request.manifest_raw).empty()) {
    return fail(std::string(kSignedManifestMissingText));
  }
  const std::filesystem::path install_dir = OV_TRY(resolve_allowed_path(ctx, request.install_path, true));
  std::optional<std::string> java_path = std::move(request.java_path);
  if (java_path) {
    // A Java outside the launcher's folders, such as the system's, goes on as the page sent it.
    if (auto confined = resolve_allowed_path(ctx, *java_path, true)) java_path = fs::path_to_lossy(*confined);
  }
  std::optional<std::string> session_token;
  // Needs request.auth intact, so it must stay ahead of the move below. For other modes the token
  // stays empty.
  if (request.auth.mode == "microsoft") session_token = OV_TRY(request_launcher_session_token(request.auth)).token;
  const AppPaths dirs = OV_TRY(resolve_app_dirs(ctx));

  LaunchInputs inputs{.install_dir = fs::path_to_lossy(install_dir),
                      .profile = std::move(request.profile),
                      .auth = std::move(request.auth),
                      .session_token = std::move(session_token),
                      .java_path = std::move(java_path),
                      .min_memory_mb = request.min_memory_mb,
                      .max_memory_mb = request.max_memory_mb,
                      .extra_jvm_args = std::move(request.extra_jvm_args),
                      .jvm_optimized = request.jvm_optimized,
                      .performance_profile = request.performance_profile,
                      .manifest = std::move(request.manifest),
                      .game_language = std::move(request.game_language),
                      .manifest_raw = std::move(*request.manifest_raw),
                      .manifest_public_key = ctx.settings().manifest_public_key_hex,
                      .signature_required = true,
                      .logs_dir = dirs.logs_dir};
  // An empty runner means the real launch. Only one branch is evaluated, so the inputs are moved
  // once.
  auto launched = runner ? runner(ctx, std::move(inputs)) : run_launch(ctx, std::move(inputs));
  // Only the player's text goes on from here; the error's kind and chain are dropped.
  if (!launched) return fail(launched.error().answer_text());
  return std::move(*launched);
}

}  // namespace ov::launch
