// The cleanup after a sync: files of the previous install and of the delta's removals that the manifest no
// longer lists, then the quarantine of unlisted mods.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "platform/error.hpp"
#include "trust/manifest.hpp"

namespace ov {

// Removes what the previous record lists and the delta removes (`delta_removed`, or none) unless kept or the
// player's, then quarantines unlisted mods. Answers the files removed plus the jars moved. Delta paths into
// the launcher's own folders are refused with a warning.
Result<std::uint32_t> clean_obsolete_mods(const std::filesystem::path& install_root, const ModpackManifest& manifest,
                                          const std::set<std::string>& kept_paths,
                                          const std::set<std::string>* delta_removed, PerformanceProfile profile);

}  // namespace ov
