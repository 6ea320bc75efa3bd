// The local install check: which applicable files are missing or corrupted, and which files of the previous
// install are left over.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "transfer/hash_parallel.hpp"
#include "trust/manifest.hpp"

namespace ov {

struct VerifyReport {
  bool valid = false;
  std::vector<std::string> missing;    // manifest order, "/" separated
  std::vector<std::string> corrupted;  // blank digests in manifest order, then mismatches in byte order
  std::vector<std::string> stale;      // the previous record's paths as stored
  std::string checked_at;
};

// {"valid", "missing", "corrupted", "stale", "checkedAt"} in this order.
nlohmann::ordered_json verify_report_to_json(const VerifyReport& report);

// Compares `install_dir` with the files of `manifest` that apply to the platform and profile. With
// `use_shortcut`, a file whose size and modification time still match the previous record of the same modpack
// is trusted without hashing. `progress` gets (0, total) first and (total, total) last, on this thread.
Result<VerifyReport> check_local_install(const std::filesystem::path& install_dir, const ModpackManifest& manifest,
                                         std::string_view platform, PerformanceProfile profile, bool use_shortcut,
                                         const HashProgress& progress = {}, const HashParallelSeams& seams = {});

}  // namespace ov
