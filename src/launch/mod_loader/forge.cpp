// The Forge-style preparation of a launch, for Forge and NeoForge: game jar checks, client jars, the module
// path taken off the class path, and the game jar in the bootstrap launcher's ignore list.
#include "launch/mod_loader/forge.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "launch/library_resolver.hpp"
#include "launch/mod_loader/version_chain.hpp"
#include "platform/fs/paths.hpp"
#include "platform/text/trim.hpp"

namespace ov::mod_loader {
namespace {

namespace stdfs = std::filesystem;

// Turns a version JSON into the launch plan of a Forge-style loader. forge_prepare_launch collects
// the library files, adds the game jar and, for a main class other than the bootstrap launcher,
// the client jars. It then fills in the JVM arguments twice: once to read the module path out of
// them, and once more with the class path left after the module jars are dropped. ignore_game_jar
// edits the finished arguments last, since it compares real file names. A step that fails returns
// its error and no plan.
std::string jar_name_of(const ModpackManifest& manifest, const nlohmann::json& version) {
  if (version.is_object()) {
    // An explicit `jar` wins over the parent's id, and a value that is not text is passed over.
    // Without `jar`, an `inheritsFrom` of "1.20.1" gives "1.20.1".
    for (const char* key : {"jar", "inheritsFrom"}) {
      auto value = version.find(key);
      if (value != version.end() && value->is_string()) return value->get<std::string>();
    }
  }
  return manifest.launch.version_id;
}

// The value of the first option that has one.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view option) {
  // The bound is written as i + 1 < size() because size() - 1 would wrap on an empty list. An
  // option in last place counts as having no value.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) return args[i + 1];
  }
  return std::nullopt;
}

// Splits the value of `-p`, or failing that of `--module-path`, at ":". Pieces are trimmed and
// empty ones dropped, so "/a.jar: :/b.jar" gives two entries. The placeholders must be filled in
// already, as the entries are matched against real paths.
std::vector<std::string> module_path_of(const std::vector<std::string>& jvm_args) {
  std::vector<std::string> entries;
  auto value = option_value(jvm_args, "-p");
  if (!value) value = option_value(jvm_args, "--module-path");
  if (!value) return entries;
  std::string_view rest(*value);
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view piece = text::trim(rest.substr(0, colon));
    if (!piece.empty()) entries.emplace_back(piece);
    // The last piece has no colon after it. Without this exit npos + 1 would wrap to 0, remove
    // nothing and loop for ever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return entries;
}

// canonical fails on a file that does not exist; the path as given then stands in, so that the
// comparison still has something to look up.
stdfs::path canonical_or_self(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path canonical = stdfs::canonical(path, ec);
  return ec ? path : canonical;
}

// Jars on the module path stay off the class path, whether they match by canonical path or by file name.
void drop_module_jars(std::vector<stdfs::path>& classpath, const std::vector<std::string>& module_path) {
  std::set<stdfs::path> canonical;
  std::set<stdfs::path> names;
  for (const auto& entry : module_path) {
    std::error_code ec;
    stdfs::path resolved = stdfs::canonical(entry, ec);
    // An entry that cannot be resolved is still matched by its file name below.
    if (!ec) canonical.insert(resolved);
    names.insert(stdfs::path(entry).filename());
  }
  std::erase_if(classpath, [&](const stdfs::path& entry) {
    return canonical.count(canonical_or_self(entry)) > 0 || names.count(entry.filename()) > 0;
  });
}

// The ignore list's entries as the bootstrap launcher splits them at ",": trailing empty entries dropped.
std::vector<std::string_view> ignore_entries(std::string_view list) {
  // The entries are views into the caller's text, so they are valid only while that text is
  // unchanged.
  std::vector<std::string_view> entries;
  while (true) {
    const std::size_t comma = list.find(',');
    entries.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  // A list without a comma is one entry, kept even when empty: "" gives one empty entry, "a,,"
  // gives "a" alone and "," gives none.
  if (entries.size() > 1) {
    while (!entries.empty() && entries.back().empty()) entries.pop_back();
  }
  return entries;
}

// Adds `client-<folder>-srg.jar` from each subfolder that holds it, in the unspecified order the
// directory yields. A `client` folder that is absent or cannot be opened adds nothing and is no
// error.
void append_client_jars(std::vector<stdfs::path>& classpath, const stdfs::path& libraries_dir) {
  std::error_code ec;
  stdfs::directory_iterator it(libraries_dir / "net" / "minecraft" / "client", ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code kind_error;
    if (!entry.is_directory(kind_error)) continue;
    const std::string name = entry.path().filename().string();
    stdfs::path jar = entry.path() / ("client-" + name + "-srg.jar");
    if (stdfs::exists(jar, kind_error)) classpath.push_back(jar);
  }
}

}  // namespace

void ignore_game_jar(std::vector<std::string>& jvm_args, std::string_view jar_file_name) {
  for (std::string& arg : jvm_args) {
    if (!arg.starts_with(kIgnoreListOption)) continue;
    const auto entries = ignore_entries(std::string_view(arg).substr(kIgnoreListOption.size()));
    // An empty entry is a prefix of any name, so an option with nothing after "=" matches here and
    // stays as it is.
    if (std::any_of(entries.begin(), entries.end(),
                    [&](std::string_view e) { return jar_file_name.starts_with(e); }))
      continue;
    // Trailing commas would leave an empty entry before the name, and an empty entry skips every jar.
    while (arg.size() > kIgnoreListOption.size() && arg.back() == ',') arg.pop_back();
    // The comma is only written after an existing entry: "-DignoreList=asm,," becomes
    // "-DignoreList=asm,1.20.1.jar", and "-DignoreList=," becomes "-DignoreList=1.20.1.jar".
    if (arg.size() > kIgnoreListOption.size()) arg += ',';
    arg += jar_file_name;
  }
}

Result<LaunchPlan> forge_prepare_launch(const std::filesystem::path& install_dir, const ModpackManifest& manifest,
                                        const nlohmann::json& version, const launch::PlaceholderMap& placeholders) {
  const stdfs::path libraries_dir = install_dir / "libraries";
  auto relative = launch::resolve_library_paths(version);
  if (!relative) return fail(std::move(relative).error().context("Extraction des bibliothèques Forge"));
  launch::LibraryFiles files = launch::collect_library_files(*relative, libraries_dir);
  if (!files.missing.empty()) {
    return fail(fmt::format("{} bibliothèque(s) Forge manquante(s) sous {}. Synchronisez le modpack.",
                            files.missing.size(), fs::path_to_lossy(libraries_dir)));
  }
  LaunchPlan plan;
  plan.classpath = std::move(files.existing);

  const std::string jar_name = jar_name_of(manifest, version);
  // The name becomes both a folder and a file name, so it is checked before the path is built: a
  // separator or ".." would lead out of `versions`.
  if (!is_plain_version_name(jar_name))
    return fail("Nom de version JAR invalide dans le version JSON: " + jar_name);
  const stdfs::path game_jar = install_dir / "versions" / jar_name / (jar_name + ".jar");
  if (auto kind = fs::stat_kind(game_jar); !kind || *kind == fs::FileKind::Missing)
    return fail("JAR Minecraft principal absent: " + fs::path_to_lossy(game_jar) + ". Synchronisez le modpack.");
  // Java searches the class path in order, so a class found in a library comes before the game
  // jar's.
  plan.classpath.push_back(game_jar);

  auto main_class = main_class_of(manifest, version);
  if (!main_class) return fail("mainClass Forge introuvable");
  plan.main_class = std::move(*main_class);
  // Added before the class path is first joined, so that the module filter sees these jars too.
  if (plan.main_class != kBootstrapLauncher) append_client_jars(plan.classpath, libraries_dir);

  // Kept with its placeholders: once filled in, the arguments could not take the shorter class
  // path.
  const std::vector<std::string> jvm = launch::collect_version_arguments(version, "jvm");
  const launch::PlaceholderMap first = with_classpath(placeholders, plan.classpath);
  plan.module_path = module_path_of(OV_TRY(launch::substitute_all(first, jvm)));
  if (!plan.module_path.empty()) drop_module_jars(plan.classpath, plan.module_path);

  // A fresh copy for the filtered class path.
  const launch::PlaceholderMap map = with_classpath(placeholders, plan.classpath);
  plan.jvm_args = OV_TRY(launch::substitute_all(map, jvm));
  plan.game_args = OV_TRY(launch::substitute_all(map, launch::collect_version_arguments(version, "game")));
  // The view into the temporary file name lasts until the call returns, which is enough because
  // the name is copied into the argument.
  ignore_game_jar(plan.jvm_args, game_jar.filename().native());
  plan.natives_dir = natives_dir_for(install_dir, manifest);
  plan.needs_natives = version_needs_natives(version);
  return plan;
}

}  // namespace ov::mod_loader
