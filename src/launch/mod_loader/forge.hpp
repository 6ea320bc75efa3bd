// The Forge-style preparation of a launch, for Forge and NeoForge: game jar checks, client jars, the module
// path taken off the class path, and the game jar in the bootstrap launcher's ignore list.
#pragma once

#include "launch/mod_loader/mod_loader.hpp"

namespace ov::mod_loader {

inline constexpr std::string_view kBootstrapLauncher = "cpw.mods.bootstraplauncher.BootstrapLauncher";
inline constexpr std::string_view kIgnoreListOption = "-DignoreList=";

// The bootstrap launcher loads every class path jar as a module unless its file name starts with an entry of
// the ignore list. The list names the game jar by the launch version ("${version_name}.jar") while the jar
// here is named after the version it inherits from: its file name is added to a list where no entry starts
// it.
void ignore_game_jar(std::vector<std::string>& jvm_args, std::string_view jar_file_name);

Result<LaunchPlan> forge_prepare_launch(const std::filesystem::path& install_dir, const ModpackManifest& manifest,
                                        const nlohmann::json& version, const launch::PlaceholderMap& placeholders);

}  // namespace ov::mod_loader
