// The Forge-style preparation of a launch, for Forge and NeoForge: game jar checks, client jars and the
// module path taken off the class path.
#pragma once

#include "launch/mod_loader/mod_loader.hpp"

namespace ov::mod_loader {

inline constexpr std::string_view kBootstrapLauncher = "cpw.mods.bootstraplauncher.BootstrapLauncher";

Result<LaunchPlan> forge_prepare_launch(const std::filesystem::path& install_dir, const ModpackManifest& manifest,
                                        const nlohmann::json& version, const launch::PlaceholderMap& placeholders);

}  // namespace ov::mod_loader
