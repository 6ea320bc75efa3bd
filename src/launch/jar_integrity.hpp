// The launch's re-check of every managed jar against the verified manifest.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "platform/error.hpp"
#include "trust/manifest.hpp"

namespace ov::launch {

// Every jar of the manifest for "linux-x64" (the Distant Horizons jar left out under lowEnd) must exist and hash
// to its digest: "mods/" jars under the game folder, the rest under the install folder. All per-file checks
// run before any jar is read; one parallel hashing pass follows. The number of jars checked.
Result<std::size_t> verify_jar_integrity(const std::filesystem::path& install_dir,
                                         const std::filesystem::path& game_dir,
                                         const std::vector<ManifestFile>& files, PerformanceProfile profile);

}  // namespace ov::launch
