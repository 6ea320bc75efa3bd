/*
 * Reads the verify request from JSON and runs the check in a fixed order: lock, game check,
 * manifest verification, optional mod set change, install check. A failure at any step returns at
 * once, so the mod set is changed only from a manifest that passed verification.
 */
#include "sync/verify_command.hpp"

#include <sys/stat.h>

#include "files/path_confinement.hpp"
#include "sync/mod_set.hpp"
#include "trust/manifest_verify.hpp"

namespace ov {

namespace {

constexpr json::Field<VerifyRequest> kVerifyRequestFields[] = {
    json::field<&VerifyRequest::manifest>("manifest", json::Presence::Required),
    json::field<&VerifyRequest::manifest_raw>("manifestRaw", json::Presence::Optional),
    json::field<&VerifyRequest::install_path>("installPath", json::Presence::Required),
    json::field<&VerifyRequest::platform>("platform", json::Presence::Required),
    json::field<&VerifyRequest::performance_profile>("performanceProfile", json::Presence::Default),
    json::field<&VerifyRequest::apply_mod_set>("applyModSet", json::Presence::Default),
};
constexpr json::RecordSpec<VerifyRequest> kVerifyRequestSpec{"VerifyRequest", kVerifyRequestFields};

}  // namespace

const json::RecordSpec<VerifyRequest>& record_spec(std::type_identity<VerifyRequest>) { return kVerifyRequestSpec; }

Result<VerifyReport> verify_modpack(Context& ctx, const VerifyRequest& request,
                                    const std::function<bool()>& game_running) {
  AppState& app = ctx.app_state();
  // The guard lives until the function returns, so the game check, the mod set change and the
  // final check all run under the same lock.
  const runtime::FifoMutex::Guard held = acquire_operation_lock(*app.operation_lock, *app.sync_in_progress);
  if (game_running()) return fail(kVerifyGameRunning);
  const VerifiedManifest verified = OV_TRY(verify_signed_manifest(ctx, request.manifest_raw));
  struct stat st {};
  // A path that stat cannot reach skips confinement and the mod set; the install check below still
  // runs and gives the report.
  if (::stat(request.install_path.c_str(), &st) == 0) {
    const std::filesystem::path folder = OV_TRY(resolve_allowed_path(ctx, request.install_path, true));
    if (request.apply_mod_set) {
      // Works on the confined folder, with the file list of the verified manifest and not the one
      // parsed from the request.
      OV_TRY_VOID(apply_mod_set(folder, verified.manifest.files, request.performance_profile));
    }
  }
  return check_local_install(request.install_path, verified.manifest, request.platform, request.performance_profile,
                             true);
}

}  // namespace ov
