// The plain preparation of a launch, for the game alone and for Fabric.
#pragma once

#include "launch/mod_loader/mod_loader.hpp"

namespace ov::mod_loader {

Result<LaunchPlan> vanilla_prepare_launch(const std::filesystem::path& install_dir, const ModpackManifest& manifest,
                                          const nlohmann::json& version,
                                          const launch::PlaceholderMap& placeholders);

}  // namespace ov::mod_loader
