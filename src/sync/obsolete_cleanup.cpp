/*
 * Removes files that a sync has made obsolete and counts them. clean_obsolete_mods works in a
 * fixed order: files named by the previous install record, then the delta's removals if there are
 * any, then the quarantine of unlisted jars. In the first two stages a kept path or one of the
 * player's is skipped before the disk is touched. A stage that fails ends the call, and what
 * earlier stages removed stays removed.
 */
#include "sync/obsolete_cleanup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "sync/local_install_manifest.hpp"
#include "sync/player_paths.hpp"
#include "sync/quarantine.hpp"
#include "transfer/transaction.hpp"

namespace ov {

namespace stdfs = std::filesystem;

namespace {

// The first component that is not "." of a "/" or "\" separated path.
std::string_view first_real_component(std::string_view path) {
  // Empty parts are skipped like ".", so ".//.ombrel-x/a" gives ".ombrel-x". A path with no real
  // part gives an empty view.
  for (;;) {
    const auto sep = path.find_first_of("/\\");
    const std::string_view part = path.substr(0, sep);
    if (!part.empty() && part != ".") return part;
    if (sep == std::string_view::npos) return {};
    path.remove_prefix(sep + 1);
  }
}

// The launcher's own folders and files at the root: an unsigned delta never reaches them.
bool is_protected(std::string_view path) {
  const std::string_view first = first_real_component(path);
  return first == kQuarantineDirName || first.starts_with(".ombrel-");
}

Status remove_file(const stdfs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_os_error());
  return {};
}

// Phase 0 and 1: the files the previous record lists.
Result<std::uint32_t> remove_previous_files(const stdfs::path& root, const std::set<std::string>& kept) {
  const stdfs::path record_path = root / kLocalInstallManifestName;
  struct stat st {};
  if (::stat(record_path.c_str(), &st) != 0) return 0u;
  // An unreadable record is not an error: the stage counts 0 and the later ones still run. Without
  // the record, nobody can tell which files the last install wrote.
  auto record = read_local_install_manifest(record_path);
  if (!record) {
    log::warn(log::kCommands, "Manifeste d'installation local illisible; nettoyage ciblé des mods uniquement: {}",
              record.error().text());
    return 0u;
  }
  std::uint32_t removed = 0;
  for (const std::string& path : record->files) {
    if (kept.count(path) != 0 || is_user_owned_path(path)) continue;
    // A recorded path that cannot be joined to the root ends the whole cleanup, whereas
    // remove_delta_paths only warns and goes on.
    const stdfs::path joined = OV_TRY(safe_join(root, path));
    if (::stat(joined.c_str(), &st) != 0) continue;
    OV_TRY_VOID(remove_file(joined));
    ++removed;
  }
  return removed;
}

// Phase 2: the delta's removals.
Result<std::uint32_t> remove_delta_paths(const stdfs::path& root, const std::set<std::string>& kept,
                                         const std::set<std::string>& removals) {
  std::uint32_t removed = 0;
  for (const std::string& path : removals) {
    if (kept.count(path) != 0 || is_user_owned_path(path)) continue;
    // Tested on the path's text before joining, so a refused path never leads to a file system
    // call.
    if (is_protected(path)) {
      log::warn(log::kCommands, "Delta removed path refusé (dossier protégé): {}", path);
      continue;
    }
    auto joined = safe_join(root, path);
    if (!joined) {
      log::warn(log::kCommands, "Delta removed path refusé (hors racine): {}", path);
      continue;
    }
    struct stat st {};
    // Files already removed by the previous stage fail this stat and so are not counted twice.
    // Folders are passed over, since only regular files count as removals.
    if (::stat(joined->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    OV_TRY_VOID(remove_file(*joined));
    ++removed;
  }
  return removed;
}

}  // namespace

Result<std::uint32_t> clean_obsolete_mods(const stdfs::path& install_root, const ModpackManifest& manifest,
                                          const std::set<std::string>& kept_paths,
                                          const std::set<std::string>* delta_removed, PerformanceProfile profile) {
  std::uint32_t count = OV_TRY(remove_previous_files(install_root, kept_paths));
  if (delta_removed) count += OV_TRY(remove_delta_paths(install_root, kept_paths, *delta_removed));

  auto quarantined = quarantine_unlisted_mods(install_root, manifest.files, profile);
  if (!quarantined) return fail("Nettoyage du dossier mods impossible: " + quarantined.error().text());
  // The quarantine gathers its failures per jar instead of stopping, so one error can name them
  // all, as in "a.jar (why), b.jar (why)". Jars it did move stay moved.
  if (!quarantined->failures.empty()) {
    std::string joined;
    for (const std::string& f : quarantined->failures) joined += (joined.empty() ? "" : ", ") + f;
    return fail("Mods obsolètes impossibles à écarter: " + joined);
  }
  return count + quarantined->moved;
}

}  // namespace ov
