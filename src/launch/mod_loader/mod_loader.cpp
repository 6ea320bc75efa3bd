// The mod loader kinds, the launch plan they prepare, and the choice of a kind from the manifest.
#include "launch/mod_loader/mod_loader.hpp"

#include "launch/library_resolver.hpp"
#include "launch/mod_loader/forge.hpp"
#include "launch/mod_loader/vanilla.hpp"
#include "platform/text/ascii.hpp"

namespace ov::mod_loader {

// Maps a loader name to a kind, sends the preparation of a launch down the Forge-style or the
// plain path by that kind, and holds the helpers both paths share. An unknown loader name is no
// error and takes the plain path. The helpers check the shape of the version JSON before they use
// a value, so a malformed one gives a default or an empty result.
std::string_view ModLoader::name() const {
  switch (kind_) {
    case Kind::Vanilla: return "vanilla";
    case Kind::Fabric: return "fabric";
    case Kind::Forge: return "forge";
    case Kind::NeoForge: return "neoforge";
  }
  return "vanilla";
}

Result<LaunchPlan> ModLoader::prepare_launch(const std::filesystem::path& install_dir,
                                             const ModpackManifest& manifest, const nlohmann::json& version,
                                             const launch::PlaceholderMap& placeholders) const {
  switch (kind_) {
    case Kind::Forge:
    case Kind::NeoForge: return forge_prepare_launch(install_dir, manifest, version, placeholders);
    case Kind::Vanilla:
    case Kind::Fabric: break;
  }
  // What Fabric adds comes with the libraries and main class of its version JSON, so it needs no
  // path of its own.
  return vanilla_prepare_launch(install_dir, manifest, version, placeholders);
}

ModLoader select_mod_loader(std::string_view type) {
  const std::string lower = text::ascii_lower(type);
  if (lower == "neoforge") return ModLoader(ModLoader::Kind::NeoForge);
  if (lower == "forge") return ModLoader(ModLoader::Kind::Forge);
  if (lower == "fabric") return ModLoader(ModLoader::Kind::Fabric);
  return ModLoader(ModLoader::Kind::Vanilla);
}

std::filesystem::path natives_dir_for(const std::filesystem::path& install_dir, const ModpackManifest& manifest) {
  // Named by the launch version's id, not the game jar's. The orchestrator extracts to the folder
  // this returns, so it and the plans agree as long as both call it.
  return install_dir / "versions" / manifest.launch.version_id / "natives";
}

bool version_needs_natives(const nlohmann::json& version) {
  if (!version.is_object()) return false;
  auto libraries = version.find("libraries");
  if (libraries == version.end() || !libraries->is_array()) return false;
  for (const auto& library : *libraries) {
    if (library.is_object() && library.contains("natives") &&
        launch::rules_allow(library, launch::kRulesOs, launch::kRulesArch))
      return true;
  }
  return false;
}

launch::PlaceholderMap with_classpath(const launch::PlaceholderMap& map,
                                      const std::vector<std::filesystem::path>& classpath) {
  // The caller's map stays untouched, so it can be filled again with another class path, as the
  // Forge preparation does after dropping module jars.
  launch::PlaceholderMap copy = map;
  launch::insert_placeholder(copy, "classpath_separator", ":");
  launch::insert_placeholder(copy, "classpath", launch::join_classpath(classpath));
  return copy;
}

std::optional<std::string> main_class_of(const ModpackManifest& manifest, const nlohmann::json& version) {
  // The manifest's class wins whenever it is set. A `mainClass` that is not text counts as absent,
  // and the preparations turn the empty result into an error.
  if (manifest.launch.main_class) return manifest.launch.main_class;
  if (version.is_object()) {
    auto main_class = version.find("mainClass");
    if (main_class != version.end() && main_class->is_string()) return main_class->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace ov::mod_loader
