// The update installation command against the loopback update hosts: refusals before any request, the
// current build, the floor, an unsigned descriptor, package hand-offs, an AppImage replaced then restarted,
// failures restored from the backup, and one run at a time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "files/file_hash.hpp"
#include "fixtures/https_stand_in.hpp"
#include "fixtures/update/update_fixtures.hpp"
#include "platform/log/log.hpp"
#include "platform/process/spawn.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/backup.hpp"
#include "updater/install_update.hpp"
#include "updater/package_download.hpp"
#include "updater/version_floor.hpp"

namespace ov::updater {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using test::SignedFields;
using test::UpdateForm;

// Kept at namespace scope because the command handler receives only the context and its arguments.
// The fixture's constructor assigns a fresh value, so one test's install does not leak into the
// next.
InstallHost g_install_host;  // the install the command row below probes

// OV_TRY hands an error straight back to the dispatcher, which is how a refusal's text reaches
// install_error().
Result<nlohmann::ordered_json> install_with_fixture_host(Context& ctx, const commands::Args&) {
  const UpdateInstallResult result = OV_TRY(install_update_and_restart(ctx, g_install_host));
  return update_install_result_json(result);
}
const commands::Command kInstallTable[] = {
    {"install_update_and_restart", commands::Runs::Task, {}, install_with_fixture_host}};

// Thrown by the test's restart hook, which must not return.
struct Restarted : std::runtime_error {
  Restarted() : std::runtime_error("restarted") {}
};

// The length is given because the literal holds a NUL at offset 7 that would otherwise end the
// string. It is split in places because a hex escape swallows the hex digits after it: "\x7FE"
// would read as one escape. The 11 bytes put "AI\x02" at offset 8, where the AppImage type 2
// format has its marker.
const std::string kAppImageHead("\x7F" "ELF\x02\x01\x01\x00" "AI\x02", 11);

// Each test picks an install kind with run_from(), as_deb() or as_appimage(), publishes an update
// with offer(), then runs the command through install() or install_error(). Members are
// initialised in declaration order, so tmp_ has to stay above everything that builds a path from
// it.
class UpdateInstall : public ::testing::Test {
 protected:
  UpdateInstall()
      : path_("PATH", (tmp_.path() / "bin").c_str()),
        home_("HOME", (tmp_.path() / "home").c_str()),
        config_("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str()),
        appimage_env_("APPIMAGE", nullptr),
        appdir_env_("APPDIR", nullptr) {
    stdfs::create_directories(tmp_.path() / "dpkg");
    stdfs::create_directories(tmp_.path() / "bin");
    stdfs::create_directories(downloads_);
    // The folder has a localized, non-ASCII name and is the same one as downloads_, so a hand-off
    // that ignored this setting and used a fixed "Downloads" would miss it.
    test::write_file(tmp_.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    for (const char* tool : {"pkexec", "dpkg", "apt"}) {
      // PATH holds only this bin folder, so a lookup finds these stubs. Each one appends its own
      // path and arguments to one log, and a missing log therefore means that none of them ran.
      test::write_script(tmp_.path() / "bin" / tool, "echo \"$0 $*\" >> '" + installers_.string() + "'");
    }
    test::write_recording_script(tmp_.path() / "bin" / "xdg-open", opened_, "exit 0");
    g_install_host = InstallHost{};
    g_install_host.self_exe = tmp_.path() / "self-exe";
    g_install_host.dpkg_info_dir = tmp_.path() / "dpkg";
    g_install_host.rpm_db_dir = tmp_.path() / "rpm";
    // The hook notes the executable, then throws to bring control back to the test at the point
    // where the launcher would have been replaced by the new one.
    ctx_.set_restart_hook([this](const stdfs::path& executable) {
      restarted_ = executable;
      throw Restarted();
    });
  }

  // Creating the link throws if self_exe already exists, so a test that changes its install must
  // remove the old link first. The target may be missing: the /opt path used by as_deb() need not
  // exist on the test machine.
  void run_from(const stdfs::path& exe) { stdfs::create_symlink(exe, g_install_host.self_exe); }
  void as_deb() {
    run_from("/opt/ombrel/ombrel-vale-launcher");
    test::write_text(g_install_host.dpkg_info_dir / "ombrel-vale-launcher.list", "/opt\n");
  }
  // An AppImage at tmp/Launcher.AppImage run from its mount tmp/mount; `appdir` false leaves APPDIR unset.
  stdfs::path as_appimage(bool appdir = true) {
    const stdfs::path appimage = tmp_.path() / "Launcher.AppImage";
    test::write_file(appimage, kAppImageHead + "old");
    ::setenv("APPIMAGE", appimage.c_str(), 1);
    // With `appdir` false, APPDIR keeps its current state, which is unset after the constructor
    // unless the test has set it.
    if (appdir) ::setenv("APPDIR", mount_.c_str(), 1);
    test::write_file(exe_, "running launcher");
    run_from(exe_);
    return appimage;
  }

  // The descriptor offers `version` with a package named `file` on the download host holding `bytes`.
  void offer(const std::string& version, const std::string& file, const std::string& bytes,
             bool break_signature = false) {
    server_.write_file("releases/" + file, bytes);
    test::write_file(tmp_.path() / "digest", bytes);
    SignedFields f;
    f.version = version;
    f.url = test::HttpsStandIn::url("cdn.ombrel-vale.test", "/releases/" + file);
    // The digest is taken from a scratch copy of the same bytes the server serves, and the size
    // comes from them too. A package offered here therefore matches its descriptor even when its
    // content is not a valid package.
    f.sha256 = *sha256_file_hex(tmp_.path() / "digest");
    json d = test::signed_descriptor(UpdateForm::V2, f, {{"size", bytes.size()}});
    // The replacement is a real signature, but over other text. Hash and size still match, so the
    // signature is the one thing left to refuse.
    if (break_signature) d["signature"] = test::sign_update_message("another message");
    server_.set_routes(json::array({{{"path", "/api/updates"}, {"action", "respond"},
                                     {"body", json({{"data", d}}).dump()}}}));
  }

  Result<json> install() {
    // Running through the dispatcher with the one-row table also covers how errors and exceptions
    // are turned into the command's answer.
    auto a = commands::invoke_in_process(ctx_, "install_update_and_restart", "", kInstallTable);
    if (!a) return fail(a.error());
    // Parsing the dump into a plain json sorts the keys, so tests can compare dumps without
    // depending on the order in which the command wrote its fields.
    return json::parse(a->dump());
  }
  std::string install_error() {
    auto a = install();
    // The prefix makes an unexpected success readable in a failed comparison, and lets tests check
    // a whole answer through the same helper.
    return a ? "answered " + a->dump() : a.error().text();
  }
  std::size_t package_requests() {
    std::size_t n = 0;
    // rfind with position 0 is a prefix test, and its bool adds 0 or 1. Requests for /api/updates
    // are left out of the count.
    for (const auto& r : server_.requests()) n += r["path"].get<std::string>().rfind("/releases/", 0) == 0;
    return n;
  }
  stdfs::path download_dir() const { return *update_download_dir(ctx_); }
  std::string marker() const { return test::read_text(tmp_.path() / "data" / build_settings().identifier / ".ombrel-install.json"); }

  test::HttpsStandIn server_;
  test::TempDir tmp_;
  Context ctx_{build_settings(), {.data_dir = tmp_.path() / "data"}};
  test::ScopedEnv path_, home_, config_, appimage_env_, appdir_env_;
  const stdfs::path downloads_ = tmp_.path() / "home" / "Téléchargements";
  const stdfs::path installers_ = tmp_.path() / "installers.log";
  const stdfs::path opened_ = tmp_.path() / "opened.log";
  const stdfs::path mount_ = tmp_.path() / "mount";
  // Built from mount_, which must therefore be declared before it.
  const stdfs::path exe_ = mount_ / "usr" / "bin" / "ombrel-vale-launcher";
  // Stays empty until the restart hook runs, so a test can also assert that no restart was asked
  // for.
  std::optional<stdfs::path> restarted_;
};

const std::string kPortable =
    "Ce launcher a été lancé depuis une AppImage extraite ou une copie portable : la mise à jour automatique "
    "n'est pas possible sans risquer de corrompre l'installation. Téléchargez la nouvelle version sur "
    "https://ombrel-vale.test.";

TEST_F(UpdateInstall, CopiesThatCannotReplaceThemselvesAreRefusedBeforeAnyRequest) {
  // A valid, newer update is on offer, so the refusals below can only come from the kind of
  // install.
  offer("9.0.0", "new.AppImage", kAppImageHead + "new");
  // A portable copy.
  run_from(tmp_.path() / "portable" / "ombrel-vale-launcher");
  EXPECT_EQ(install_error(), kPortable);
  // A program started from an AppImage inherits APPIMAGE but runs outside its mount.
  stdfs::remove(g_install_host.self_exe);
  // APPIMAGE is now set while APPDIR is not, so nothing ties the running program to that image.
  as_appimage(false);
  EXPECT_EQ(install_error(), kPortable);
  ::setenv("APPDIR", (tmp_.path() / "other-mount").c_str(), 1);
  EXPECT_EQ(install_error(), kPortable);
  // Even the descriptor was not fetched, so the install kind is checked before the network is
  // used.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(test::entry_exists(download_dir()));
  EXPECT_EQ(test::read_file(tmp_.path() / "Launcher.AppImage"), kAppImageHead + "old");
}

TEST_F(UpdateInstall, CurrentBuildFloorAndUnsignedDescriptor) {
  as_deb();
  const std::string running = build_settings().version;
  // Offering the running version itself must give a successful answer with `handoff` false, not an
  // error.
  offer(running, "ombrel.deb", "deb");
  EXPECT_EQ(install_error(), "answered " + json({{"success", true}, {"message", "Vous avez déjà la dernière version."},
                                                 {"version", running}, {"handoff", false}})
                                               .dump());
  // Newer than the running build but not above the floor: refused naming both, the floor left alone.
  for (const char* floor : {"9.0.0", "9.1.0"}) {
    test::write_file(*version_floor_path(ctx_), floor);
    offer("9.0.0", "ombrel.deb", "deb");
    EXPECT_EQ(install_error(), std::string("Mise à jour refusée (anti-rollback) : la version proposée (9.0.0) n'est "
                                           "pas plus récente que la version maximale déjà installée (") +
                                   floor + ").");
    EXPECT_EQ(read_version_floor(ctx_), floor);
  }
  // Covers the three offers so far: the current version and both floor refusals were settled from
  // the descriptor, without fetching the package.
  EXPECT_EQ(package_requests(), 0u);
  // With the 9.1.0 floor still in place, the next offer would stop at the rollback check and not
  // reach the signature.
  stdfs::remove(*version_floor_path(ctx_));

  // A signature that fails does not stop the run early: the download's own pass refuses and removes it.
  offer("9.0.0", "ombrel.deb", "deb", true);
  EXPECT_EQ(install_error(), "Signature Ed25519 de l'update invalide. Mise à jour bloquée.");
  EXPECT_EQ(package_requests(), 1u);
  // is_empty throws on a missing folder, so this also shows that the download folder was created
  // before the package was removed from it.
  EXPECT_TRUE(stdfs::is_empty(download_dir()));
  EXPECT_FALSE(test::entry_exists(opened_));
}

TEST_F(UpdateInstall, PackagesAreHandedToTheDesktopInstaller) {
  struct Case {
    const char* name;
    bool rpm;
    const char* file;
    const char* refused_kind;  // null when the hand-off succeeds
  };
  // The upper-case name shows that the extension is matched without regard to case. For
  // std::filesystem, ".deb" is a file name with no extension, and it is expected to be refused
  // like a package of the wrong kind.
  const Case cases[] = {
      {"deb", false, "ombrel-vale_9.0.0_amd64.deb", nullptr},
      {"upper-case extension", false, "OMBREL.DEB", nullptr},
      {"rpm", true, "ombrel-vale-9.0.0.x86_64.rpm", nullptr},
      {"a name that is only the extension", false, ".deb", "deb"},
      {"the other kind", false, "ombrel.rpm", "deb"},
  };
  // This stub succeeds whatever it is asked and stays in place for the deb cases too, so the dpkg
  // list and the rpm database folder are what tell the cases apart.
  test::write_script(tmp_.path() / "bin" / "rpm", "exit 0");
  run_from("/opt/ombrel/ombrel-vale-launcher");
  const std::string floor_before = "2.0.31";
  test::write_file(*version_floor_path(ctx_), floor_before);
  for (const Case& c : cases) {
    // Both traces are cleared first so that a case does not inherit the previous one's package
    // manager.
    stdfs::remove(g_install_host.dpkg_info_dir / "ombrel-vale-launcher.list");
    stdfs::remove_all(g_install_host.rpm_db_dir);
    if (c.rpm) {
      stdfs::create_directories(g_install_host.rpm_db_dir);
    } else {
      test::write_text(g_install_host.dpkg_info_dir / "ombrel-vale-launcher.list", "/opt\n");
    }
    // Starting without a log lets the check below expect exactly one line, the one from this
    // case's hand-off.
    stdfs::remove(opened_);
    offer("9.0.0", c.file, std::string("package ") + c.name);
    const std::string kind = c.rpm ? "rpm" : "deb";
    if (c.refused_kind) {
      // No backup is mentioned here, unlike the AppImage failure below. The path in the message is
      // the one in the download folder, so the package had been fetched before its kind was
      // refused.
      EXPECT_EQ(install_error(), "Installation échouée: Mise à jour refusée : paquet ." + std::string(c.refused_kind) +
                                     " attendu, artefact " + (download_dir() / c.file).string() + " reçu.")
          << c.name;
      EXPECT_FALSE(test::entry_exists(opened_)) << c.name;
      continue;
    }
    log::Capture capture;
    const auto answer = install();
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
    EXPECT_EQ(answer->dump(),
              json({{"success", true},
                    {"message", "Le paquet ." + kind + " de la version 9.0.0 a été vérifié (SHA-256 et signature) "
                                "puis transmis à l'installateur de votre distribution. Terminez l'installation, "
                                "puis relancez le launcher."},
                    {"version", "9.0.0"},
                    {"handoff", true}})
                  .dump())
        << c.name;
    // The desktop is given the copy in the user's own download folder, not the file in the
    // launcher's download folder.
    EXPECT_EQ(test::read_lines(opened_), std::vector<std::string>{(downloads_ / c.file).string()}) << c.name;
    EXPECT_EQ(test::read_file(downloads_ / c.file), std::string("package ") + c.name) << c.name;
    bool logged = false;
    for (const auto& r : capture.records()) {
      logged |= r.target == "ombrel_vale_launcher_lib::updater" &&
                r.message == "update 9.0.0 handed off to the system package installer";
    }
    EXPECT_TRUE(logged) << c.name;
  }
  // No installer ran but the desktop's handler; floor and marker untouched; no backup beside /opt.
  EXPECT_FALSE(test::entry_exists(installers_));
  // 2.0.31 is below 9.0.0, so the offers pass the rollback check and a floor raised by mistake
  // would show. A hand-off does not prove that the user finished the installation.
  EXPECT_EQ(read_version_floor(ctx_), floor_before);
  EXPECT_EQ(marker(), "");
  EXPECT_FALSE(restarted_);
}

TEST_F(UpdateInstall, AnAppImageIsReplacedThenRestarted) {
  const stdfs::path appimage = as_appimage();
  test::write_file(*version_floor_path(ctx_), "2.5.0");
  // A leftover from an earlier run, placed beside the folder of the running executable, to check
  // that a successful install sweeps it away.
  test::write_file(mount_ / "usr" / "bin.bak-1", "stale backup");
  const std::string new_image = kAppImageHead + "new build";
  offer("9.0.0", "Ombrel-Vale-9.0.0.AppImage", new_image);

  // The dispatcher turns the hook's exception into an internal error. Reaching it means the
  // install got as far as the restart, so everything checked below was done before that.
  EXPECT_EQ(install_error(), "Erreur interne: restarted");
  ASSERT_TRUE(restarted_);
  // The restart targets the AppImage file, although self_exe leads to the executable inside the
  // mount.
  EXPECT_EQ(*restarted_, appimage);
  EXPECT_EQ(test::read_file(appimage), new_image);
  struct stat st {};
  ASSERT_EQ(::stat(appimage.c_str(), &st), 0);
  // The mask drops the file type bits. The new image must be executable, or the restart could not
  // start it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(read_version_floor(ctx_), "9.0.0");
  const json m = json::parse(marker());
  EXPECT_EQ(m["install_type"], "appimage");
  EXPECT_EQ(m["version"], "9.0.0");
  // The backup names come from two places: Launcher.old beside the image, and bin.old beside the
  // folder that holds the running executable.
  for (const stdfs::path& gone : {tmp_.path() / "Launcher.old", mount_ / "usr" / "bin.old", mount_ / "usr" / "bin.bak-1"}) {
    EXPECT_FALSE(test::entry_exists(gone)) << gone;
  }
  // The flag was freed: the next run gets as far as the raised floor.
  EXPECT_EQ(install_error().rfind("Mise à jour refusée (anti-rollback)", 0), 0u);
}

TEST_F(UpdateInstall, AFailedInstallPutsTheBackupBack) {
  const stdfs::path appimage = as_appimage();
  // offer() signs and hashes these bytes as they are, so the file passes the download checks and
  // fails only when it is examined as an AppImage.
  offer("9.0.0", "not-an-image.AppImage", "plain bytes");
  log::Capture capture;
  const std::string download = (download_dir() / "not-an-image.AppImage").string();
  const std::string refusal = "Mise à jour refusée : l'artefact téléchargé (" + download + ") n'est pas une AppImage.";
  EXPECT_EQ(install_error(), "Installation échouée. Backup restauré.\nErreur: " + refusal);
  EXPECT_EQ(test::read_file(exe_), "running launcher");
  EXPECT_FALSE(test::entry_exists(mount_ / "usr" / "bin.old"));
  // The refused file stays in the download folder, unlike one with a bad signature, which is
  // removed.
  EXPECT_TRUE(test::entry_exists(download));
  EXPECT_EQ(test::read_file(appimage), kAppImageHead + "old");
  std::vector<std::string> errors;
  for (const auto& r : capture.records()) {
    if (r.level == log::Level::Error) errors.push_back(r.message);
  }
  // Comparing the whole list also fails if a second ERROR line is logged.
  EXPECT_EQ(errors, std::vector<std::string>{"Installation failed: " + refusal});

  // Without a backup (nothing could be copied) the failure is reported as it is, with no ERROR line.
  stdfs::remove(exe_);
  capture.clear();
  EXPECT_EQ(install_error(), "Installation échouée: " + refusal);
  for (const auto& r : capture.records()) EXPECT_NE(r.level, log::Level::Error) << r.message;
  EXPECT_FALSE(restarted_);
}

TEST_F(UpdateInstall, OneRunAtATime) {
  as_deb();
  // The first run's hand-off waits until the test lets it go.
  const stdfs::path started = tmp_.path() / "started", release = tmp_.path() / "release";
  // The script creates `started`, then polls for `release`. It calls /bin/sleep by its full path
  // because PATH holds only the test's bin folder.
  test::write_script(tmp_.path() / "bin" / "xdg-open", ": > '" + started.string() + "'\nwhile [ ! -e '" +
                                                           release.string() + "' ]; do /bin/sleep 0.02; done");
  offer("9.0.0", "ombrel.deb", "deb");
  std::string first;
  std::thread run([&] { first = install_error(); });
  // Waits at most 3000 times 10 ms, about 30 seconds, so a first run that never reaches its
  // hand-off cannot hang the test here.
  for (int i = 0; i < 3000 && !test::entry_exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Stored now and asserted after the join: a failing ASSERT here would return while the thread is
  // still joinable, and its destructor would end the whole test program.
  const bool in_handoff = test::entry_exists(started);
  const auto requests = server_.requests().size();
  const std::string second = install_error();
  const auto requests_after = server_.requests().size();
  test::write_file(release, "");
  // `first` is written by the thread, so it may be read only after this join.
  run.join();
  ASSERT_TRUE(in_handoff) << first;
  EXPECT_EQ(second, "Mise à jour déjà en cours");
  // The second run was turned away before it contacted the server, not after fetching the
  // descriptor.
  EXPECT_EQ(requests_after, requests);
  EXPECT_EQ(json::parse(first.substr(std::string("answered ").size()))["handoff"], true) << first;
  // The `release` file still exists, so this hand-off returns at once. It shows that the flag is
  // also freed after a successful run.
  EXPECT_EQ(json::parse(install_error().substr(std::string("answered ").size()))["handoff"], true);
}

TEST(RestoreLauncherBackup, FilesFoldersAndAMissingBackup) {
  test::TempDir tmp;
  EXPECT_EQ(restore_launcher_backup(tmp.path() / "none.old", tmp.path() / "exe").error().text(),
            "Pas de backup à restaurer.");

  // A running program's file is put back through a sibling: writing into it would fail (text file busy).
  const stdfs::path exe = tmp.path() / "bin" / "sleeper";
  const stdfs::path backup = tmp.path() / "bin.old";
  stdfs::create_directories(exe.parent_path());
  // A copy of a real binary is needed, since the busy-file case arises only while the file is
  // being executed.
  stdfs::copy_file("/bin/sleep", exe);
  stdfs::copy_file("/bin/sleep", backup);
  ::chmod(backup.c_str(), 0751);
  // Eight extra bytes tell the backup from the running copy. Rewriting the file's content keeps
  // the 0751 mode set just above, which the restored file must carry.
  test::write_file(backup, test::read_file(backup) + "restored");
  process::SpawnOptions options;
  options.argv = {exe.string(), "600"};
  auto running = process::spawn(options);
  ASSERT_TRUE(running) << running.error().text();
  const Status restored = restore_launcher_backup(backup, exe);
  // Killed before the assertions, so a failed restore does not leave the process sleeping for its
  // 600 seconds.
  running->kill();
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(test::read_file(exe).substr(test::read_file(exe).size() - 8), "restored");
  struct stat st {};
  ::stat(exe.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0751u);
  EXPECT_FALSE(test::entry_exists(backup));

  // A folder backup replaces the target folder's contents; a missing parent is made.
  test::write_file(tmp.path() / "App.old" / "Contents" / "exe", "old app");
  // This file exists only in the target, so it would survive if the backup were merged into the
  // folder instead of replacing it.
  test::write_file(tmp.path() / "App" / "Contents" / "new-only", "new");
  ASSERT_TRUE(restore_launcher_backup(tmp.path() / "App.old", tmp.path() / "App"));
  EXPECT_EQ(test::read_file(tmp.path() / "App" / "Contents" / "exe"), "old app");
  EXPECT_FALSE(test::entry_exists(tmp.path() / "App" / "Contents" / "new-only"));
  EXPECT_FALSE(test::entry_exists(tmp.path() / "App.old"));
  test::write_file(tmp.path() / "lone.old", "x");
  ASSERT_TRUE(restore_launcher_backup(tmp.path() / "lone.old", tmp.path() / "made" / "lone"));
  EXPECT_EQ(test::read_file(tmp.path() / "made" / "lone"), "x");
}

}  // namespace
}  // namespace ov::updater
