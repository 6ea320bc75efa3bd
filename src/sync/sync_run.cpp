/*
 * Runs one whole sync or repair of a modpack, from taking the operation lock to writing the record
 * of what is installed. The signed manifest is verified first and everything after works from it;
 * a check of the local files then yields a plan, and a plan that is not empty is staged, verified
 * and applied as one transaction. A second check of the install must pass before obsolete mods are
 * removed and the record is written. Errors return at once, while guards clear the sync flag,
 * release the lock and log that staging is kept.
 */
#include "sync/sync_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "files/path_confinement.hpp"
#include "files/settings_file.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/trim.hpp"
#include "sync/download_plan.hpp"
#include "sync/local_install_check.hpp"
#include "sync/local_install_manifest.hpp"
#include "sync/manifest_delta.hpp"
#include "sync/mod_set.hpp"
#include "sync/obsolete_cleanup.hpp"
#include "sync/sync_progress.hpp"
#include "transfer/paths.hpp"
#include "transfer/transaction.hpp"
#include "trust/manifest_cache.hpp"
#include "trust/manifest_verify.hpp"
#include "trust/platform_files.hpp"

namespace ov {

namespace stdfs = std::filesystem;

namespace {

// Clears the sync flag, then the lock goes (the guard it was given is released after this one).
class SyncFlag {
 public:
  explicit SyncFlag(std::atomic<bool>& flag) : flag_(flag) {}
  ~SyncFlag() { flag_.store(false); }
  SyncFlag(const SyncFlag&) = delete;
  SyncFlag& operator=(const SyncFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// Keeps the staging area for the next run on every way out before it is cleaned.
class StagingKeeper {
 public:
  explicit StagingKeeper(StagingArea& area) : area_(area) {}
  // Does nothing once cleanup_staging has marked the area as cleaned, so the success path logs no
  // keep line.
  ~StagingKeeper() { keep_staging(area_); }
  StagingKeeper(const StagingKeeper&) = delete;
  StagingKeeper& operator=(const StagingKeeper&) = delete;

 private:
  StagingArea& area_;
};

// The first file that the manifest names a second time, under any spelling.
std::optional<std::string> path_named_twice(const std::vector<ManifestFile>& files) {
  std::set<std::string> seen;
  for (const ManifestFile& f : files) {
    // Paths are compared by their key rather than their text, and the key is also what the error
    // message shows.
    std::string key = transfer::file_key(f.path);
    if (!seen.insert(key).second) return key;
  }
  return std::nullopt;
}

// The first file, in manifest order, that the manifest also names as a folder of another file.
std::optional<std::pair<std::string, std::string>> file_named_as_folder(
    const std::vector<ManifestFile>& files) {
  std::set<std::string> keys;
  for (const ManifestFile& f : files) keys.insert(transfer::file_key(f.path));
  for (const ManifestFile& f : files) {
    const std::string folder = transfer::file_key(f.path) + "/";
    // The search uses the key with a slash added because neighbours in the set are not enough:
    // with "config", "config-x" and "config/a.txt", the dash sorts before the slash and "config-x"
    // stands in between. The first key not below "config/" is "config/a.txt", which proves the
    // clash.
    const auto below = keys.lower_bound(folder);
    if (below != keys.end() && below->starts_with(folder)) {
      return std::pair(folder.substr(0, folder.size() - 1), *below);
    }
  }
  return std::nullopt;
}

std::uint32_t saturating_u32(std::uint64_t n) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX)); }

// The transaction's backup folder is never a link: a link left there would carry the backups out of the root.
void unlink_linked_backup_dir(const stdfs::path& root) {
  const stdfs::path backup = root / kTransactionBackupDir;
  if (!fs::is_symlink(backup)) return;
  // unlink removes the link itself and leaves its target alone.
  if (::unlink(backup.c_str()) == 0) {
    log::warn(log::kCommands, "Dossier de sauvegarde symbolique supprimé (non suivi): {}", fs::path_to_lossy(backup));
  }
}

// The transfer of a non-empty plan: addresses, staging area, reuse, disk check, engine, staged verification,
// transaction. The area stays for the next run on every failure.
Status stage_and_apply(const Context& ctx, const SyncRequest& request, bool repair, const stdfs::path& root,
                       const VerifiedManifest& verified, const std::vector<ManifestFile>& plan, SyncProgress& state,
                       const SyncSeams& seams) {
  std::vector<transfer::PlanEntry> jobs = OV_TRY(collect_download_urls(plan, verified.manifest));
  StagingArea area = OV_TRY(staging_pending_dir(root));
  // Declared after `area`, so it is destroyed first and its reference is still valid then.
  StagingKeeper keeper(area);
  const std::set<std::string> reused = scan_reusable_staged_files(area.pending_dir, jobs);
  const std::uint64_t reused_bytes = drop_reused_jobs(jobs, reused);
  // The total covers the whole plan and the reused bytes are taken off inside the check, so
  // `state.total_bytes` must not be reduced beforehand.
  if (Status space = check_disk_space(root, state.total_bytes, reused_bytes, seams.free_space); !space) {
    emit_launcher_error(ctx, space.error().text());
    return space;
  }
  std::optional<std::string> from;
  // Only a normal sync passes on the installed manifest; a repair leaves it empty.
  if (!repair) from = load_local_install_manifest(root, verified.manifest.id);
  // `jobs` now holds only what is left to fetch, while `plan` still lists every file, reused ones
  // included.
  TransferInputs in{std::move(jobs),          plan,           reused,       verified.manifest.base_url,
                    request.platform,         area.pending_dir, std::move(from), request.concurrency};
  OV_TRY_VOID(run_transfer(ctx, state, std::move(in), seams.engine));
  // Checks the full plan, so reused files are hashed again together with the new ones before the
  // transaction takes them.
  OV_TRY_VOID(verify_staged_files(area.pending_dir, plan));
  OV_TRY_VOID(emit_staged_progress(ctx, state, saturating_u32(plan.size())));

  std::vector<std::string> paths;
  paths.reserve(plan.size());
  for (const ManifestFile& f : plan) paths.push_back(transfer::normalize_separators(f.path));
  // Has to come before the transaction, which puts its backups under this name.
  unlink_linked_backup_dir(root);
  OV_TRY_VOID(apply_transaction(root, area.pending_dir, paths));
  cleanup_staging(area);
  return {};
}

}  // namespace

Result<SyncResult> run_modpack_sync(Context& ctx, const SyncRequest& request, bool repair,
                                    const std::function<bool()>& game_running, const SyncSeams& seams) {
  AppState& app = ctx.app_state();
  // Taken before the flag and declared first, so on return the flag is cleared while the lock is
  // still held.
  runtime::FifoMutex::Guard held = app.operation_lock->lock();
  bool expected = false;
  // The guard below is built only after this exchange succeeds, so a refused run does not clear a
  // flag that somebody else raised.
  if (!app.sync_in_progress->compare_exchange_strong(expected, true)) return fail(kSyncAlreadyRunning);
  SyncFlag flag(*app.sync_in_progress);

  if (game_running()) return fail(kSyncGameRunning);

  const stdfs::path root = OV_TRY(resolve_allowed_path(ctx, request.install_path, false));
  OV_TRY_VOID(fs::create_install_dir_all(root));
  // Nothing from the manifest is used before this line; the parsed copy inside the request is
  // ignored.
  const VerifiedManifest verified = OV_TRY(verify_signed_manifest(ctx, request.manifest_raw));
  const ModpackManifest& manifest = verified.manifest;
  const stdfs::path record_path = root / kLocalInstallManifestName;
  OV_TRY_VOID(check_settings_file(record_path));
  OV_TRY_VOID(apply_mod_set(root, manifest.files, request.performance_profile));
  OV_TRY_VOID(cache_signed_manifest(ctx, request.platform, verified.raw));

  const std::vector<ManifestFile> platform_files =
      files_for_platform(manifest.files, request.platform, request.performance_profile);
  // Both refusals come before any download, since two entries for one file, or a file that must
  // also be a folder, could not both be installed.
  if (auto twice = path_named_twice(platform_files)) {
    return fail("Le manifest nomme deux fois le fichier " + *twice + " — synchronisation refusée.");
  }
  if (auto both = file_named_as_folder(platform_files)) {
    return fail("Le manifest nomme " + both->first + " comme fichier et comme dossier (" + both->second +
                ") — synchronisation refusée.");
  }
  std::set<std::string> kept;
  for (const ManifestFile& f : platform_files) kept.insert(transfer::normalize_separators(f.path));
  // Read now because the record it comes from is rewritten at the end of the run.
  const std::optional<PreviousInstallIndex> previous = index_local_install_entries(root, manifest.id);

  SyncProgress state;
  state.platform_files = saturating_u32(platform_files.size());
  const stdfs::path install_path(request.install_path);
  const VerifyReport first = OV_TRY(check_local_install(install_path, manifest, request.platform,
                                                        request.performance_profile, !repair,
                                                        verifying_progress_callback(ctx, state)));

  std::optional<ManifestDelta> delta;
  // A delta needs a starting point, so it is asked for only when a manifest that is not blank is
  // already installed. Otherwise `delta` stays empty and both the plan and the clean-up receive a
  // null pointer.
  if (!repair && request.delta_updates) {
    const std::optional<std::string> installed = load_local_install_manifest(root, manifest.id);
    if (installed && !text::trim(*installed).empty()) {
      delta = fetch_manifest_delta(manifest.base_url, *installed, request.platform);
    }
  }

  // The pointers refer to locals of this function, which live past the planning call.
  DownloadPlanInputs plan_inputs;
  plan_inputs.platform_files = &platform_files;
  plan_inputs.report = &first;
  plan_inputs.repair = repair;
  plan_inputs.delta_updates = request.delta_updates;
  plan_inputs.delta = delta ? &*delta : nullptr;
  plan_inputs.previous = previous ? &*previous : nullptr;
  plan_inputs.install_root = root;
  const std::vector<ManifestFile> plan = OV_TRY(plan_downloads(plan_inputs));

  // With 120 platform files and 5 planned, 115 are skipped; a plan longer than the platform list
  // gives 0 instead of wrapping.
  state.skipped = saturating_u32(platform_files.size() > plan.size() ? platform_files.size() - plan.size() : 0);
  for (const ManifestFile& f : plan) state.total_bytes += f.size;
  // Taken after the first check and the planning, so the elapsed time shown leaves both out.
  state.start = ctx.clock().now();
  OV_TRY_VOID(emit_plan_progress(ctx, state));

  if (!plan.empty()) OV_TRY_VOID(stage_and_apply(ctx, request, repair, root, verified, plan, state, seams));

  // Runs even when the plan was empty, and looks at the installed files themselves rather than
  // relying on the transaction's success.
  const VerifyReport final_report = OV_TRY(check_local_install(install_path, manifest, request.platform,
                                                               request.performance_profile, !repair,
                                                               applying_progress_callback(ctx, state)));
  if (!final_report.valid) {
    return fail(fmt::format("Synchronisation terminée mais l’installation reste invalide: {} manquant(s), {} "
                            "corrompu(s).",
                            final_report.missing.size(), final_report.corrupted.size()));
  }
  // A run cut between its transaction and its clean-up leaves its staging behind: once the install checks whole
  // with nothing to fetch, nothing staged is needed any more.
  if (plan.empty()) {
    // The pending path can stay empty because cleanup_staging works from `staging_dir` alone.
    StagingArea leftover{root / kStagingDirName, {}};
    cleanup_staging(leftover);
  }

  std::uint32_t removed = 0;
  // A repair removes no obsolete mods and reports 0 removed files.
  if (!repair) {
    removed = OV_TRY(clean_obsolete_mods(root, manifest, kept, delta ? &delta->to_remove : nullptr,
                                         request.performance_profile));
  }
  // Reached only after the final check and the clean-up have succeeded, so a run that fails
  // earlier does not record the new version as installed.
  OV_TRY_VOID(write_local_install_manifest(record_path, manifest, root, platform_files, request.performance_profile));
  OV_TRY_VOID(emit_completed_progress(ctx, state));
  OV_TRY_VOID(emit_download_complete(ctx));

  return SyncResult{fs::path_to_lossy(root), saturating_u32(plan.size()), state.skipped, removed,
                    fs::path_to_lossy(record_path)};
}

}  // namespace ov
