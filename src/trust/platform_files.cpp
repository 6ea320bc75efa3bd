/*
 * Filters manifest files by two independent tests, the platform list and then, for LowEnd, the jar
 * name. normalize_mod_name serves here purely as a yes-or-no test; its returned name is not used.
 */
#include "trust/platform_files.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace ov {

// Tests run on the lowercased copy while the answer is cut from the copy that keeps its case.
// "mods\Distant_Horizons-2.0.jar" gives "Distant_Horizons-2.0.jar".
std::optional<std::string> normalize_mod_name(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  const std::string l = text::ascii_lower(p);
  constexpr std::string_view kMods = "mods/";
  constexpr std::string_view kJar = ".jar";
  if (l.rfind(kMods, 0) != 0 || l.size() < kJar.size() ||
      l.compare(l.size() - kJar.size(), kJar.size(), kJar) != 0)
    return std::nullopt;
  std::string rest = l.substr(kMods.size());
  // A further slash means a subfolder of "mods/", which does not count.
  if (rest.find('/') != std::string::npos) return std::nullopt;
  std::replace(rest.begin(), rest.end(), '_', '-');
  // The closing "-" is part of both prefixes, so "distanthorizonsextra.jar" does not match.
  if (rest.rfind("distanthorizons-", 0) != 0 && rest.rfind("distant-horizons-", 0) != 0) return std::nullopt;
  std::string name = p.substr(kMods.size());
  if (!text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

bool applies_to_platform(const ManifestFile& f, std::string_view platform, PerformanceProfile profile) {
  // An absent list and an empty one both skip this test; the comparison is case-sensitive.
  if (f.platforms && !f.platforms->empty() &&
      std::find(f.platforms->begin(), f.platforms->end(), platform) == f.platforms->end()) {
    return false;
  }
  return !(profile == PerformanceProfile::LowEnd && normalize_mod_name(f.path));
}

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
