/*
 * Picks the manifest files a sync has to fetch, keeping their manifest order. Player-owned files
 * are judged against the record of the previous install, the others by the report and the delta,
 * or taken outright. Once the selection is complete, a single planned file without a SHA-256
 * refuses the whole plan.
 */
#include "sync/download_plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "files/file_hash.hpp"
#include "platform/text/trim.hpp"
#include "sync/player_paths.hpp"
#include "transfer/paths.hpp"
#include "transfer/transaction.hpp"

namespace ov {

namespace {

namespace stdfs = std::filesystem;

// stat follows links, and any failure counts as absence, a dangling link included.
bool stat_succeeds(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// A player-owned file: fetched when absent and never installed before (or in a repair), replaced only when
// the player left the last installed version as it was and the manifest now carries another.
Result<bool> plan_player_file(const DownloadPlanInputs& in, const ManifestFile& file, const std::string& rel) {
  const stdfs::path full = OV_TRY(safe_join(in.install_root, rel));
  if (!stat_succeeds(full)) {
    if (!in.previous) return in.repair;
    // A recorded path that is gone was installed once, so it stays away except in a repair.
    return !in.previous->installed_paths.contains(rel) || in.repair;
  }
  if (!in.previous) return false;
  const auto recorded = in.previous->recorded_sha256.find(rel);
  // Comparing the two recorded hashes first spares hashing the file when nothing changed. With A
  // recorded and B in the manifest, A on disk is replaced and an edited C is kept.
  if (recorded == in.previous->recorded_sha256.end() || recorded->second == file.sha256) return false;
  const std::string on_disk = OV_TRY(sha256_file_hex(full));
  return on_disk == recorded->second;
}

}  // namespace

Result<std::vector<ManifestFile>> plan_downloads(const DownloadPlanInputs& in) {
  const std::unordered_set<std::string> missing(in.report->missing.begin(), in.report->missing.end());
  const std::unordered_set<std::string> corrupted(in.report->corrupted.begin(), in.report->corrupted.end());
  std::vector<ManifestFile> plan;
  for (const ManifestFile& file : *in.platform_files) {
    const std::string rel = transfer::normalize_separators(file.path);
    if (is_options_txt(rel)) continue;
    bool planned = false;
    if (is_user_owned_path(rel)) {
      planned = OV_TRY(plan_player_file(in, file, rel));
    } else if (!in.repair && !in.delta_updates) {
      planned = true;
    } else {
      // A repair leaves the delta aside and goes by the report alone.
      planned = missing.contains(rel) || corrupted.contains(rel) ||
                (!in.repair && in.delta && in.delta->to_fetch.contains(rel));
    }
    if (planned) plan.push_back(file);
  }
  for (const ManifestFile& file : plan) {
    if (text::trim(file.sha256).empty()) {
      return fail("Manifeste invalide : SHA-256 absent pour " + transfer::normalize_separators(file.path) +
                  " — synchronisation refusée.");
    }
  }
  return plan;
}

}  // namespace ov
