/*
 * Classifies install paths by their text alone, without looking at the disk. normalize_mod_name
 * recognises Distant Horizons jars, and applies_to_platform uses it to leave them out of the
 * low-end profile; files_for_platform applies that test to a whole list. The other two functions
 * tell which paths belong to the player. Comparisons fold ASCII letters only and read "\" as "/".
 */
#include "sync/platform_files.hpp"

#include <algorithm>
#include <array>

#include "platform/text/utf8.hpp"

namespace ov {

// "Mods\Distant_Horizons-2.jar" is matched as "mods/distant_horizons-2.jar", its rest becomes
// "distant-horizons-2.jar", and the answer is "Distant_Horizons-2.jar".
std::optional<std::string> normalize_mod_name(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  // `l` is for matching and `p` keeps the spelling to return. Folding changes bytes in place, so
  // an offset in one is valid in the other.
  std::string l = p;
  for (char& c : l) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::string_view kMods = "mods/";
  constexpr std::string_view kJar = ".jar";
  if (l.rfind(kMods, 0) != 0 || l.size() < kJar.size() ||
      l.compare(l.size() - kJar.size(), kJar.size(), kJar) != 0)
    return std::nullopt;
  std::string rest = l.substr(kMods.size());
  // The jar must sit directly in the mods folder: "mods/sub/distanthorizons-2.jar" gives nothing.
  if (rest.find('/') != std::string::npos) return std::nullopt;
  std::replace(rest.begin(), rest.end(), '_', '-');
  if (rest.rfind("distanthorizons-", 0) != 0 && rest.rfind("distant-horizons-", 0) != 0) return std::nullopt;
  std::string name = p.substr(kMods.size());
  if (!text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

namespace {

// Entries must stay lower case, because is_user_owned_path compares them with an already lowered
// path.
constexpr std::array<std::string_view, 11> kPlayerFolders = {
    "logs",       "saves",       "xaero",       "local",         "config",        "schematics",
    "journeymap", "shaderpacks", "screenshots", "resourcepacks", "crash-reports",
};
constexpr std::array<std::string_view, 5> kPlayerRootFiles = {
    "options.txt", "servers.dat", "optionsof.txt", "usernamecache.json", "realms_persistence.json",
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_options_txt(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  // Has to come before the split: the empty part ahead of a leading "/" would vanish and
  // "/options.txt" would pass as the root file.
  if (!p.empty() && p[0] == '/') return false;
  // Plain names and ".." in order; "." parts and empty ones between separators vanish.
  std::vector<std::string_view> parts;
  const std::string_view view(p);
  std::size_t start = 0;
  while (start <= view.size()) {
    std::size_t end = view.find('/', start);
    if (end == std::string_view::npos) end = view.size();
    const std::string_view part = view.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  // ".." is kept as a part rather than resolved, so "sub/../options.txt" has three parts and is
  // refused.
  if (parts.size() != 1 || parts[0] == "..") return false;
  std::string_view name = parts[0];
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return equals_ignore_ascii_case(name, "options.txt");
}

bool is_user_owned_path(std::string_view path) {
  if (is_options_txt(path)) return true;
  std::string q(path);
  for (char& c : q) c = c == '\\' ? '/' : ascii_lower(c);
  // Without a "/", find gives npos and substr returns the whole path, so "config" alone counts as
  // the player's folder.
  const std::string_view first = std::string_view(q).substr(0, q.find('/'));
  if (std::find(kPlayerFolders.begin(), kPlayerFolders.end(), first) != kPlayerFolders.end()) return true;
  return std::find(kPlayerRootFiles.begin(), kPlayerRootFiles.end(), q) != kPlayerRootFiles.end();
}

bool applies_to_platform(const ManifestFile& f, std::string_view platform, PerformanceProfile profile) {
  if (f.platforms && !f.platforms->empty() &&
      std::find(f.platforms->begin(), f.platforms->end(), platform) == f.platforms->end()) {
    return false;
  }
  // The low-end profile leaves out Distant Horizons jars even when their platform matches.
  return !(profile == PerformanceProfile::LowEnd && normalize_mod_name(f.path));
}

// Keeps the manifest's order and any duplicates, and returns copies, so the result does not depend
// on the input list's lifetime.
std::vector<ManifestFile> files_for_platform(const std::vector<ManifestFile>& files,
                                             std::string_view platform, PerformanceProfile profile) {
  std::vector<ManifestFile> out;
  out.reserve(files.size());
  for (const ManifestFile& f : files) {
    if (applies_to_platform(f, platform, profile)) out.push_back(f);
  }
  return out;
}

}  // namespace ov
