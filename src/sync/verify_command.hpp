// "verify_modpack": the install checked against the verified manifest under the operation lock, with the
// mod set of the requested profile applied first when the folder exists, unless the request only reads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "app/context.hpp"
#include "platform/error.hpp"
#include "platform/json/record_reader.hpp"
#include "sync/local_install_check.hpp"
#include "trust/manifest.hpp"

namespace ov {

inline constexpr const char* kVerifyGameRunning =
    "Minecraft est encore en cours d'exécution. Fermez complètement le jeu avant de vérifier ou de changer le "
    "profil du modpack.";

struct VerifyRequest {
  ModpackManifest manifest;  // read, never used
  std::optional<std::string> manifest_raw;
  std::string install_path;
  std::string platform;
  PerformanceProfile performance_profile = PerformanceProfile::Standard;
  bool apply_mod_set = true;  // false: a check that only reads, the mod set left as it is
};

const json::RecordSpec<VerifyRequest>& record_spec(std::type_identity<VerifyRequest>);

// Waits for the operation lock, refuses while `game_running` answers true, verifies the raw manifest,
// confines an existing folder and applies the mod set to it unless the request asks not to, then checks
// `installPath` as given. Caches nothing, emits nothing.
Result<VerifyReport> verify_modpack(Context& ctx, const VerifyRequest& request,
                                    const std::function<bool()>& game_running);

}  // namespace ov
