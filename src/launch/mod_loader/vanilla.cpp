// The plain preparation of a launch, for the game alone and for Fabric.
#include "launch/mod_loader/vanilla.hpp"

#include <fmt/format.h>

#include "launch/library_resolver.hpp"
#include "platform/fs/paths.hpp"

namespace ov::mod_loader {

// Builds the launch plan where no module path is involved: the library files, then the game jar at
// the end of the class path, then the main class and the filled-in arguments. The class path has
// to be complete before with_classpath joins it, since a later addition would not reach the
// arguments. The plan's module path stays empty.
Result<LaunchPlan> vanilla_prepare_launch(const std::filesystem::path& install_dir, const ModpackManifest& manifest,
                                          const nlohmann::json& version,
                                          const launch::PlaceholderMap& placeholders) {
  const std::filesystem::path libraries_dir = install_dir / "libraries";
  auto relative = launch::resolve_library_paths(version);
  if (!relative) return fail(std::move(relative).error().context("Extraction des bibliothèques"));
  launch::LibraryFiles files = launch::collect_library_files(*relative, libraries_dir);
  if (!files.missing.empty()) {
    return fail(fmt::format("{} bibliothèque(s) Minecraft manquante(s). Synchronisez le modpack.",
                            files.missing.size()));
  }
  LaunchPlan plan;
  plan.classpath = std::move(files.existing);

  // The jar id is taken as written.
  std::string jar_id = manifest.launch.version_id;
  // find on a value that is not an object gives end() and does not throw, so the shape can be
  // tested after it. `inheritsFrom` is not consulted: without a text `jar`, the file is looked for
  // under the launch version's own id.
  if (auto jar = version.find("jar"); version.is_object() && jar != version.end() && jar->is_string())
    jar_id = jar->get<std::string>();
  const std::filesystem::path game_jar = install_dir / "versions" / jar_id / (jar_id + ".jar");
  // A stat that fails is treated like a missing jar.
  if (auto kind = fs::stat_kind(game_jar); !kind || *kind == fs::FileKind::Missing)
    return fail("JAR principal absent: " + fs::path_to_lossy(game_jar) + " (synchronisez le modpack)");
  plan.classpath.push_back(game_jar);

  auto main_class = main_class_of(manifest, version);
  if (!main_class) return fail("mainClass introuvable dans la version");
  plan.main_class = std::move(*main_class);

  const launch::PlaceholderMap map = with_classpath(placeholders, plan.classpath);
  plan.jvm_args = OV_TRY(launch::substitute_all(map, launch::collect_version_arguments(version, "jvm")));
  plan.game_args = OV_TRY(launch::substitute_all(map, launch::collect_version_arguments(version, "game")));
  plan.natives_dir = natives_dir_for(install_dir, manifest);
  plan.needs_natives = version_needs_natives(version);
  return plan;
}

}  // namespace ov::mod_loader
