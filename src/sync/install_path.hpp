// Where the modpack install lives and which version it holds: "resolve_modpack_install_path" and
// "installed_modpack_version", with the search for an install next to a missing preferred folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "platform/error.hpp"
#include "platform/json/record_reader.hpp"
#include "trust/manifest.hpp"

namespace ov {

inline constexpr const char* kNotCurrentFolder = "Chemin modpack stable invalide : composant current attendu.";

struct ModpackPathRequest {
  std::string preferred_path;
  std::string manifest_id;
  std::string version;
  PerformanceProfile performance_profile = PerformanceProfile::Standard;
};

const json::RecordSpec<ModpackPathRequest>& record_spec(std::type_identity<ModpackPathRequest>);

struct InstalledModpackVersion {
  std::optional<std::string> version;
  bool requires_sync = false;
};

// {"version", "requiresSync"} in this order.
nlohmann::ordered_json installed_modpack_version_to_json(const InstalledModpackVersion& answer);

// The best folder holding a local install record directly in the preferred folder's parent, or one level
// deeper below a folder holding none; links never followed. Ranked by id, then version, then `updatedAt`,
// then version order; the earlier found wins a tie.
std::optional<std::filesystem::path> find_existing_install(const std::filesystem::path& preferred,
                                                           std::string_view manifest_id, std::string_view version);

// The preferred folder (which must be named `current`) when it exists, else an install found next to it,
// else the preferred folder; confined to the allowed roots.
Result<std::string> resolve_modpack_install_path(const Context& ctx, const ModpackPathRequest& request);

// The recorded version of the resolved folder and whether a sync is needed for the requested profile.
Result<InstalledModpackVersion> installed_modpack_version(const Context& ctx, const ModpackPathRequest& request);

}  // namespace ov
