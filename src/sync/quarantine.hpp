// The mods quarantine: jars of `mods` that the manifest does not list moved, never deleted, into one dated
// folder of `mods-disabled-by-ombrel`; and the jar walk it lists them with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "trust/manifest.hpp"

namespace ov {

inline constexpr std::string_view kQuarantineDirName = "mods-disabled-by-ombrel";

struct QuarantineOutcome {
  std::uint32_t moved = 0;
  std::vector<std::string> failures;  // one per jar left in place, in walk order
};

// Appends every regular ".jar" file below `dir` (extension in any case), walking folders by each entry's own
// type; links are neither followed nor collected.
Status walk_dir(const std::filesystem::path& dir, std::vector<std::filesystem::path>& jars);

// Moves every jar of `<install_dir>/mods` whose relative path (ASCII case ignored) is not a "mods/<...>.jar"
// path of `files` into `mods-disabled-by-ombrel/<stamp>/`, subfolders kept, "stem.N.ext" on a clash. With
// "lowEnd" the Distant Horizons jars are never allowed. `stamp` names the folder ("%Y%m%d-%H%M%S" UTC of the
// first move when empty). A folder on the way that is a link or no folder is never followed.
Result<QuarantineOutcome> quarantine_unlisted_mods(const std::filesystem::path& install_dir,
                                                   const std::vector<ManifestFile>& files,
                                                   PerformanceProfile profile, std::string stamp = {});

}  // namespace ov
