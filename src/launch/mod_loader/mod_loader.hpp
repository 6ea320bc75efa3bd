// The mod loader kinds, the launch plan they prepare, and the choice of a kind from the manifest.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch/placeholders.hpp"
#include "platform/error.hpp"
#include "trust/manifest.hpp"

namespace ov::mod_loader {

struct LaunchPlan {
  std::string main_class;
  std::vector<std::filesystem::path> classpath;
  std::vector<std::string> module_path;
  std::vector<std::string> jvm_args;
  std::vector<std::string> game_args;
  std::filesystem::path natives_dir;
  bool needs_natives = false;
  friend bool operator==(const LaunchPlan&, const LaunchPlan&) = default;
};

class ModLoader {
 public:
  enum class Kind { Vanilla, Fabric, Forge, NeoForge };
  explicit ModLoader(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  std::string_view name() const;
  Result<LaunchPlan> prepare_launch(const std::filesystem::path& install_dir, const ModpackManifest& manifest,
                                    const nlohmann::json& version, const launch::PlaceholderMap& placeholders) const;

 private:
  Kind kind_;
};

// ASCII case ignored: "neoforge", "forge", "fabric"; anything else is vanilla.
ModLoader select_mod_loader(std::string_view type);

// `versions/<launch version id>/natives` under the install folder.
std::filesystem::path natives_dir_for(const std::filesystem::path& install_dir, const ModpackManifest& manifest);

// True when a library object with a `natives` key is allowed on the platform.
bool version_needs_natives(const nlohmann::json& version);

// A copy of the map with "classpath" (the entries joined) and "classpath_separator".
launch::PlaceholderMap with_classpath(const launch::PlaceholderMap& map,
                                      const std::vector<std::filesystem::path>& classpath);

// The main class: the manifest's, else the version JSON's text `mainClass`.
std::optional<std::string> main_class_of(const ModpackManifest& manifest, const nlohmann::json& version);

}  // namespace ov::mod_loader
