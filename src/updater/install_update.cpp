// The update installation command: one run at a time, the descriptor fetched again, the package downloaded and
// verified, the launcher backed up, installed by package kind, restored on failure, then the restart.
#include "updater/install_update.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "app/context.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "updater/backup.hpp"
#include "updater/descriptor.hpp"
#include "updater/download_guards.hpp"
#include "updater/install.hpp"
#include "updater/package_download.hpp"
#include "updater/package_install.hpp"
#include "updater/signature.hpp"
#include "updater/version_floor.hpp"
#include "updater/versions.hpp"

namespace ov::updater {

// InProgressGuard::take sets it and the guard's destructor clears it. The flag is shared by the
// whole process, so a second call during a run is refused at once and does not wait.
std::atomic<bool> update_install_in_progress{false};

namespace stdfs = std::filesystem;

namespace {

const std::string& install_log() {
  static const std::string t = log::module_target("updater");
  return t;
}

// Frees the flag on every ending of the run that took it.
class InProgressGuard {
 public:
  static std::optional<InProgressGuard> take() {
    bool expected = false;
    // Test and set are one atomic step, so of two simultaneous callers exactly one sees false and
    // goes on. A separate load and store would let both through.
    if (!update_install_in_progress.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) {
      return std::nullopt;
    }
    return InProgressGuard();
  }
  // The moved-from guard gives up ownership. take() moves a temporary into the optional, and
  // without the exchange that temporary's destructor would clear the flag before the run had even
  // started.
  InProgressGuard(InProgressGuard&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}
  InProgressGuard& operator=(InProgressGuard&&) = delete;
  ~InProgressGuard() {
    if (owns_) update_install_in_progress.store(false, std::memory_order_seq_cst);
  }

 private:
  InProgressGuard() = default;
  bool owns_ = true;
};

std::string path_text(const stdfs::path& p) { return text::to_lossy_utf8(p.string()); }

std::string_view kind_extension(PackageKind kind) { return kind == PackageKind::Deb ? "deb" : "rpm"; }

// After the last dot of the last component, unless that dot opens it; lower-cased; nothing when not UTF-8.
std::optional<std::string> file_extension(const stdfs::path& file) {
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  // "pkg.DEB" gives "deb" and "a.tar.gz" gives "gz", while ".deb" and "deb" give nothing. A name
  // ending in a dot, such as "pkg.", gives an empty string, which matches no package kind either.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  return text::ascii_lower(ext);
}

stdfs::path temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? stdfs::path(tmpdir) : stdfs::path("/tmp");
}

Result<InstalledUpdate> install_appimage(const stdfs::path& download, const stdfs::path& appimage) {
  // Both ends are checked before anything changes: the download must be an AppImage, and so must
  // the file it is about to replace. A refusal here leaves the installed file untouched.
  if (!is_appimage_type2(download)) {
    return fail("Mise à jour refusée : l'artefact téléchargé (" + path_text(download) + ") n'est pas une AppImage.");
  }
  if (!is_appimage_type2(appimage)) {
    return fail("Mise à jour refusée : la cible " + path_text(appimage) + " n'est pas une AppImage.");
  }
  // The download was created with mode 0600, so it needs its execute bits before it takes the
  // place of the launcher. Doing this first means a chmod failure stops the run with the old
  // AppImage still in place.
  if (::chmod(download.c_str(), 0755) != 0) return fail("chmod +x: " + last_os_error_text());
  OV_TRY_VOID(replace_appimage(download, appimage));
  // The missing message is what tells install_update_and_restart that the file was replaced in
  // place and a restart is due.
  return InstalledUpdate{std::nullopt, appimage};
}

Result<InstalledUpdate> hand_off_package(const stdfs::path& download, PackageKind kind, std::string_view version) {
  const std::string_view expected = kind_extension(kind);
  // An absent extension compares unequal to any text, so a file without one is refused too. The
  // match is on the lower-cased name only; the package's contents are not read here.
  if (file_extension(download) != expected) {
    return fail("Mise à jour refusée : paquet ." + std::string(expected) + " attendu, artefact " +
                path_text(download) + " reçu.");
  }
  // The system installer gets the copy, not the download, because the download folder is emptied
  // at the start of the next download while the user may still be finishing the installation.
  const stdfs::path copy = OV_TRY(copy_package_to_downloads(download));
  OV_TRY_VOID(open_system_installer(copy));
  return InstalledUpdate{"Le paquet ." + std::string(expected) + " de la version " + std::string(version) +
                             " a été vérifié (SHA-256 et signature) puis transmis à l'installateur de votre "
                             "distribution. Terminez l'installation, puis relancez le launcher.",
                         {}};
}

// The install error, after putting the backup back when there is one.
Error install_failed(const std::string& error, const stdfs::path& backup, const stdfs::path& executable) {
  // An empty path means no backup was made, either because this is a package hand-off or because
  // creating it failed. The install error is then reported alone, with no claim of a restore.
  if (backup.empty()) return Error("Installation échouée: " + error);
  log::error(install_log(), "Installation failed: {}", error);
  const Status restored = restore_launcher_backup(backup, executable);
  if (restored) return Error("Installation échouée. Backup restauré.\nErreur: " + error);
  log::error(install_log(), "Restore also failed: {}", restored.error().text());
  return Error("Échec de l'installation ET de la restauration.\nInstall: " + error +
               "\nRestore: " + restored.error().text());
}

}  // namespace

nlohmann::ordered_json update_install_result_json(const UpdateInstallResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["success"] = result.success;
  out["message"] = result.message;
  // The key is written even without a version, with null as its value, so readers find the same
  // four members in any answer.
  out["version"] = result.version ? nlohmann::ordered_json(*result.version) : nlohmann::ordered_json();
  out["handoff"] = result.handoff;
  return out;
}

std::string portable_update_message(const BuildSettings& settings) {
  return "Ce launcher a été lancé depuis une AppImage extraite ou une copie portable : la mise à jour automatique "
         "n'est pas possible sans risquer de corrompre l'installation. Téléchargez la nouvelle version sur " +
         settings.product_site_url + ".";
}

Result<InstalledUpdate> install_update_file(const BuildSettings& settings, const stdfs::path& download,
                                            std::string_view version, const InstallHost& host) {
  const UpdateMode mode = update_mode_for_install(host);
  // The mode is probed here again rather than passed in, and its variant picks the installer.
  // ManualUpdate has no branch of its own and falls through to the refusal.
  if (const auto* automatic = std::get_if<AutomaticUpdate>(&mode)) return install_appimage(download, automatic->appimage);
  if (const auto* handoff = std::get_if<PackageHandoff>(&mode)) return hand_off_package(download, handoff->kind, version);
  return fail(portable_update_message(settings));
}

Result<UpdateInstallResult> install_update_and_restart(Context& ctx, const InstallHost& host) {
  // Held to the end of the function, so each early return below frees the flag through the
  // destructor.
  const auto guard = InProgressGuard::take();
  if (!guard) return fail("Mise à jour déjà en cours");

  const std::string platform = update_platform_name(host);
  // An empty configured version becomes "0.0.0", so the comparisons below still have a version to
  // work with.
  const std::string current = version_or_default(ctx.settings().version);
  const UpdateMode mode = update_mode_for_install(host);
  // A copy that cannot replace itself is turned away before any request is sent.
  if (std::holds_alternative<ManualUpdate>(mode)) return fail(portable_update_message(ctx.settings()));
  const bool handoff = std::holds_alternative<PackageHandoff>(mode);

  auto client = build_update_install_client();
  if (!client) return fail(client.error());
  const std::optional<ServerUpdate> offered =
      OV_TRY(fetch_update_descriptor(**client, ctx.settings().launcher_api_base, platform));
  if (!offered) return fail("Aucune mise à jour disponible");
  const ServerUpdate& update = *offered;

  // Being up to date is a success, not an error: the answer carries the current version and
  // nothing is downloaded.
  if (!is_newer_version(update.version, current)) {
    return UpdateInstallResult{true, "Vous avez déjà la dernière version.", current, false};
  }
  // Decides only whether minVersion binds; the download's own pass is the one that can refuse.
  const Result<bool> verdict = verify_update_manifest(update, ctx.settings().update_public_key_hex);
  // A verification error and a false answer both count as unsigned here, and neither ends the run
  // at this point.
  const bool signed_plane = verdict && *verdict;
  OV_TRY_VOID(check_min_version(update, current, signed_plane));

  const std::optional<std::string> floor = read_version_floor(ctx);
  // This compares with the highest version recorded as installed, not with the running one. Were
  // 2.0 recorded and 1.5 running, an offered 1.8 would pass the newer-version test above and be
  // stopped here.
  if (!passes_version_floor(update.version, floor)) {
    return fail("Mise à jour refusée (anti-rollback) : la version proposée (" + update.version +
                ") n'est pas plus récente que la version maximale déjà installée (" + floor.value_or("") + ").");
  }
  OV_TRY_VOID(validate_update_url(update.url));
  const stdfs::path download = OV_TRY(download_update_package(ctx, **client, update));

  const Result<stdfs::path> exe = current_executable(host);
  if (!exe) return fail("current_exe: " + exe.error().text());
  const stdfs::path install_dir = fs::parent_of(*exe).value_or(temp_dir());

  stdfs::path backup;
  // A hand-off leaves the launcher's files to the distribution's installer, so there is nothing to
  // back up. For an AppImage a failed backup is only logged: the installation goes on, and a later
  // failure has nothing to restore.
  if (!handoff) {
    if (auto made = create_launcher_backup(install_dir, *exe)) {
      backup = std::move(*made);
    } else {
      log::warn(install_log(), "create_backup impossible: {}", made.error().text());
    }
  }

  const Result<InstalledUpdate> installed = install_update_file(ctx.settings(), download, update.version, host);
  if (!installed) return tl::unexpected(install_failed(installed.error().text(), backup, *exe));

  // A hand-off ends here, before the floor, the backups and the marker are touched, because the
  // user has yet to finish the installation and may abandon it.
  if (installed->handoff_message) {
    log::info(install_log(), "update {} handed off to the system package installer", update.version);
    return UpdateInstallResult{true, *installed->handoff_message, update.version, true};
  }

  // From here the new file is in place. The floor is raised only now, so a failed installation
  // never blocks a retry of the same version.
  update_version_floor(ctx, update.version, current);
  cleanup_old_launcher_backups(install_dir);
  if (!backup.empty()) {
    // The backup has served its purpose, and failing to delete it must not turn a finished update
    // into an error.
    std::error_code ignored;
    stdfs::remove_all(backup, ignored);
  }
  write_install_metadata(ctx, install_dir, update.version, host);
  // The replaced file, not the running executable: the mount it runs from goes away with this process.
  ctx.restart(installed->replaced_appimage);
}

}  // namespace ov::updater
