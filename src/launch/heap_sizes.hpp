// The inputs of the JVM tuning: heap sizes and whether the Distant Horizons jar is installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "launch/launch_request.hpp"
#include "platform/sysinfo/memory.hpp"
#include "trust/manifest.hpp"

namespace ov::launch {

// From the total bytes: 4096 when unknown (below 1 MiB), else 3/4 of the RAM within [2048, max(min(RAM/2,
// 8192), 4096)].
std::uint32_t auto_max_heap_mb(std::uint64_t total_bytes);

struct HeapSizes {
  std::uint32_t min_mb = 0;
  std::uint32_t max_mb = 0;
  friend bool operator==(const HeapSizes&, const HeapSizes&) = default;
};

// The request's values first, the automatic maximum when optimised, else the manifest's; the initial size never
// above the maximum. Logs the automatic choice.
HeapSizes resolve_heap_sizes(const LaunchRequest& request, const LaunchConfig& launch, PerformanceProfile profile,
                             bool distant_horizons,
                             const sysinfo::TotalMemoryReader& total_memory = sysinfo::total_memory_bytes);

// A Distant Horizons jar of the profile's files is a regular file under the game folder.
bool distant_horizons_enabled(const std::vector<ManifestFile>& files, const std::filesystem::path& game_dir,
                              PerformanceProfile profile);

}  // namespace ov::launch
