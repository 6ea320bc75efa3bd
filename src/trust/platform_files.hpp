// Which manifest files concern one platform and performance profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/manifest.hpp"

namespace ov {

// Copies of the files that apply, in manifest order: no `platforms` or an empty list means every platform,
// otherwise one entry must equal the platform byte for byte. LowEnd also drops the Distant Horizons jars.
std::vector<ManifestFile> files_for_platform(const std::vector<ManifestFile>& files,
                                             std::string_view platform, PerformanceProfile profile);
// Whether files_for_platform keeps `file`.
bool applies_to_platform(const ManifestFile& file, std::string_view platform, PerformanceProfile profile);

// The jar's file name as written when the path ("\" read as "/") is a Distant Horizons jar directly inside
// "mods/" (ASCII case ignored, "_" read as "-"), otherwise nothing.
std::optional<std::string> normalize_mod_name(std::string_view path);

}  // namespace ov
