// The mod set of a performance profile: the Distant Horizons jars parked or put back, rejects kept aside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "trust/manifest.hpp"

namespace ov {

// Folders of the performance profiles inside the game folder.
std::filesystem::path profile_state_dir(const std::filesystem::path& game_dir);
std::filesystem::path rejected_mods_dir(const std::filesystem::path& game_dir);
std::filesystem::path rejected_snapshots_dir(const std::filesystem::path& game_dir);

// Whole nanoseconds since the Unix epoch, 0 when they do not fit a signed 64-bit count: the prefix of reject
// names, so that names sort by age.
std::int64_t reject_timestamp_nanos();

// Moves the copy at `path` into the mods' reject folder under "<nanoseconds>-<file name>"; a missing path is
// fine. Errors are the plain I/O text.
Status quarantine_rejected_mod(const std::filesystem::path& game_dir, const std::filesystem::path& path);

// Makes `mods/` match the profile: "lowEnd" parks each verified Distant Horizons jar, "standard" moves a
// verified parked jar back; copies whose digest differs go to the reject folder. Then drops parked jars the
// manifest no longer names and keeps the 8 greatest names of each reject folder. The first failing move ends
// the call with its I/O text.
Status apply_mod_set(const std::filesystem::path& game_dir, const std::vector<ManifestFile>& files,
                     PerformanceProfile profile);

}  // namespace ov
