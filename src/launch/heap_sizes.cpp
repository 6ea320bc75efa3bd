// The inputs of the JVM tuning: heap sizes and whether the Distant Horizons jar is installed.
#include "launch/heap_sizes.hpp"

#include <algorithm>

#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "trust/platform_files.hpp"

namespace ov::launch {
namespace {

// Turns the player's request, the manifest's launch settings and the machine's RAM into the JVM's
// initial and maximum heap, in MiB. The maximum is settled first because the initial size is then
// capped by it. A separate check looks on disk for the Distant Horizons jar; its answer only
// affects a log line here.
const std::string kHeapSizesLog = log::module_target("launch::orchestrator");

}  // namespace

std::uint32_t auto_max_heap_mb(std::uint64_t total_bytes) {
  // A total below 1 MiB means the RAM could not be read.
  if (total_bytes < 1'048'576) return 4096;
  const std::uint64_t ram = total_bytes / 1'048'576;
  const std::uint64_t half = total_bytes / 2'097'152;
  // With 16 GiB, 3/4 is 12288 and the cap 8192, giving 8192; with 4 GiB, 3072 stays under the 4096
  // cap.
  const std::uint64_t value = std::min(std::max(ram * 3 / 4, std::uint64_t{2048}),
                                       std::max(std::min(half, std::uint64_t{8192}), std::uint64_t{4096}));
  return static_cast<std::uint32_t>(value);
}

HeapSizes resolve_heap_sizes(const LaunchRequest& request, const LaunchConfig& launch, PerformanceProfile profile,
                             bool distant_horizons, const sysinfo::TotalMemoryReader& total_memory) {
  HeapSizes sizes;
  if (request.max_memory_mb) {
    sizes.max_mb = *request.max_memory_mb;
  } else if (request.jvm_optimized) {
    const std::uint64_t total = total_memory();
    sizes.max_mb = auto_max_heap_mb(total);
    log::info(kHeapSizesLog, "RAM auto: -Xmx{}M (RAM système détectée: {} MB)", sizes.max_mb,
              total / 1'048'576);
  } else {
    sizes.max_mb = launch.max_memory_mb;
  }
  if (request.min_memory_mb) {
    sizes.min_mb = *request.min_memory_mb;
  } else if (profile == PerformanceProfile::LowEnd) {
    sizes.min_mb = 1024;
  } else {
    sizes.min_mb = launch.min_memory_mb;
  }
  // A request for 512 at most under lowEnd lowers the initial 1024 to 512.
  sizes.min_mb = std::min(sizes.min_mb, sizes.max_mb);
  if (request.jvm_optimized) {
    log::info(kHeapSizesLog, "Optimisations JVM actives (Distant Horizons actif: {}).",
              distant_horizons ? "true" : "false");
  }
  return sizes;
}

bool distant_horizons_enabled(const std::vector<ManifestFile>& files, const std::filesystem::path& game_dir,
                              PerformanceProfile profile) {
  for (const auto& file : files_for_platform(files, "linux-x64", profile)) {
    if (!normalize_mod_name(file.path)) continue;
    std::string relative = file.path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // A failed lookup or a directory of that name counts as not installed.
    auto kind = fs::stat_kind(game_dir / relative);
    if (kind && *kind == fs::FileKind::Regular) return true;
  }
  return false;
}

}  // namespace ov::launch
