// The launch command's own steps: the lock, the offline refusal, the gate, the manifest and path checks, the
// session token and the hand-over to the orchestrator.
#pragma once

#include <functional>

#include <tl/expected.hpp>

#include "launch/launch_error.hpp"
#include "launch/launch_gate.hpp"
#include "launch/launch_request.hpp"
#include "launch/orchestrator.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::launch {

inline constexpr std::string_view kOfflineRefusedText =
    "Le mode hors-ligne est désactivé sur Ombrel Vale. Connectez-vous avec Microsoft pour jouer.";
inline constexpr std::string_view kSignedManifestMissingText =
    "Manifest signé manquant: le lancement exige un manifest vérifiable (signature Ed25519). Synchronisez le "
    "modpack pour récupérer un manifest signé.";

using LaunchRunner = std::function<tl::expected<LaunchResult, LaunchError>(Context&, LaunchInputs)>;

// Everything after the argument reading, under the operation lock, which is released before the answer. The
// runner and the gate's inline check are seams for tests; by default run_launch and the update check.
Result<LaunchResult> launch_minecraft(Context& ctx, LaunchRequest request, const LaunchRunner& runner = {},
                                      const InlineUpdateCheck& update_check = {});

}  // namespace ov::launch
