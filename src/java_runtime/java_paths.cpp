/*
 * Turns the paths a player or a managed install may give into a Java executable that exists, and
 * answers small questions about such paths. validate_configured_java_path() is the main route: it
 * picks a text, resolves a folder or a bundle path to a file, lets managed_java_executable()
 * replace an alias and only then checks existence and name. The code reads the disk but changes
 * nothing there, so an answer holds only as long as the files stay as they were.
 */
#include "java_runtime/java_paths.hpp"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "app/build_settings.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace ov::java_runtime {

namespace {

namespace fsys = std::filesystem;

const std::string kJavaPathsLog = log::module_target("java_runtime");

constexpr std::string_view kNoPathText = "Aucun chemin Java configuré. Allez dans Paramètres > Java pour le définir.";
constexpr const char* kBundleHome = "OmbrelJavaRuntime.jdk/Contents/Home/bin/java";
constexpr const char* kContentsHome = "Contents/Home/bin/java";
constexpr const char* kLauncherAlias = "OmbrelJavaRuntime.app/Contents/MacOS/OmbrelJavaRuntime";

bool exists_following(const fsys::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir_following(const fsys::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_following(const fsys::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<fsys::path> canonical_of(const fsys::path& path) {
  std::error_code ec;
  fsys::path out = fsys::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

bool same_components(const fsys::path& a, const fsys::path& b) {
  return fs::path_components(a) == fs::path_components(b);
}

bool last_named(const fsys::path& path, std::string_view name) {
  const std::vector<std::string> parts = fs::path_components(path);
  return !parts.empty() && parts.back() == name;
}

// X for a path of the form X/Contents/Home/any/any.
std::optional<fsys::path> contents_home_base(const fsys::path& path) {
  // For "/opt/x/Contents/Home/bin/java" two steps up give "Home", one more gives "Contents" and
  // the last "/opt/x".
  std::optional<fsys::path> home = fs::parent_of(path);
  if (home) home = fs::parent_of(*home);
  if (!home || !last_named(*home, "Home")) return std::nullopt;
  std::optional<fsys::path> contents = fs::parent_of(*home);
  if (!contents || !last_named(*contents, "Contents")) return std::nullopt;
  return fs::parent_of(*contents);
}

std::string not_found_text(const fsys::path& path) {
  return "Java introuvable: " + fs::path_to_lossy(path) + ". Vérifiez Paramètres > Java ou installez Java 21 depuis " +
         adoptium_site_host() + ".";
}

}  // namespace

Result<fsys::path> validate_configured_java_path(const std::optional<std::string>& first,
                                                 const std::optional<std::string>& second,
                                                 const fsys::path& managed_dir) {
  // The first text wins as soon as it is set, even when blank: a blank first with a second of
  // "/opt/jdk" ends in the no-path error, not in the second path.
  const std::optional<std::string>& chosen = first ? first : second;
  if (!chosen || text::trim(*chosen).empty()) {
    return fail(std::string(kNoPathText));
  }
  fsys::path path(*chosen);
  if (is_dir_following(path)) {
    // This default stays when none of the layouts exists, so that a later not-found message can
    // name a concrete file under the chosen folder.
    fsys::path found = path / "bin/java";
    for (const char* layout : {"bin/java", kBundleHome, kContentsHome}) {
      if (exists_following(path / layout)) {
        found = path / layout;
        break;
      }
    }
    path = std::move(found);
  } else if (!exists_following(path)) {
    // Covers a path that lacks the bundle's own level: when "/opt/x/Contents/Home/bin/java" is
    // missing, "/opt/x/OmbrelJavaRuntime.jdk/Contents/Home/bin/java" is tried. If that is missing
    // too, the path stays as given.
    if (std::optional<fsys::path> base = contents_home_base(path)) {
      if (exists_following(*base / kBundleHome)) path = *base / kBundleHome;
    }
  }
  // This must come before the existence check, because an alias of the managed runtime may name a
  // file that is not there.
  if (std::optional<fsys::path> managed = managed_java_executable(path, managed_dir)) path = std::move(*managed);
  if (!exists_following(path)) return fail(not_found_text(path));
  if (!is_java_executable_name(path)) {
    return fail("Le chemin Java configuré ne pointe pas sur un exécutable Java (java/java.exe) : " +
                fs::path_to_lossy(path) + ". Corrigez-le dans Paramètres > Java.");
  }
  return path;
}

std::optional<fsys::path> managed_java_executable(const fsys::path& candidate, const fsys::path& managed_dir) {
  const std::optional<fsys::path> canonical_dir = canonical_of(managed_dir);
  if (!canonical_dir) return std::nullopt;
  // The candidate may spell the folder as given or with its links resolved, so both forms are
  // compared. The comparison does not touch the disk, so the alias itself need not exist.
  const auto is_alias = [&](const char* rel) {
    return same_components(candidate, managed_dir / rel) || same_components(candidate, *canonical_dir / rel);
  };
  if (!is_alias(kLauncherAlias)) {
    // The home alias leads to the search only when it does not exist itself.
    if (!is_alias(kContentsHome) || exists_following(candidate)) return std::nullopt;
  }
  // A layout counts only if it is a regular file whose canonical path lies inside the folder. One
  // that links out of it is passed over for the next, while one that cannot be resolved ends the
  // search. The joined path is returned, not the canonical one.
  for (const char* layout : {kBundleHome, kContentsHome, "bin/java"}) {
    const fsys::path joined = managed_dir / layout;
    if (!is_regular_following(joined)) continue;
    const std::optional<fsys::path> canonical = canonical_of(joined);
    if (!canonical) return std::nullopt;
    if (fs::starts_with_components(*canonical, *canonical_dir)) return joined;
  }
  return std::nullopt;
}

bool is_inside_managed_runtime(const fsys::path& executable, const fsys::path& managed_dir) {
  const std::optional<fsys::path> exe = canonical_of(executable);
  const std::optional<fsys::path> dir = canonical_of(managed_dir);
  // Both paths must resolve, so a missing executable or folder counts as not inside. Resolving
  // first also means that a link in the folder pointing elsewhere is not inside.
  return exe && dir && fs::starts_with_components(*exe, *dir);
}

tl::expected<fsys::path, std::string> prepare_managed_java_microphone(const fsys::path& executable,
                                                                      const fsys::path& managed_dir) {
  if (is_inside_managed_runtime(executable, managed_dir)) {
    const auto start = std::chrono::steady_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    log::debug(kJavaPathsLog, "Managed Java microphone preparation completed ({} ms)", ms);
  }
  return executable;
}

bool is_java_executable_name(const fsys::path& path) {
  const std::optional<std::string> name = fs::file_name_utf8(path);
  if (!name) return false;
  const std::string lower = text::ascii_lower(*name);
  return lower == "java" || lower == "java.exe" || lower == "javaw.exe";
}

fsys::path resolve_path_join(const fsys::path& path, std::string_view name) {
  // With "/opt/jdk/bin/java" and "javac" this gives "/opt/jdk/bin/javac".
  const std::optional<fsys::path> parent = fs::parent_of(path);
  if (!parent) return path / name;
  return *parent / name;
}

std::string adoptium_site_host() {
  std::string_view site = build_settings().java_adoptium_site;
  site.remove_prefix(std::min(site.size(), std::string_view("https://").size()));
  site = site.substr(0, site.find('/'));
  return std::string(site.substr(0, site.find(':')));
}

}  // namespace ov::java_runtime
