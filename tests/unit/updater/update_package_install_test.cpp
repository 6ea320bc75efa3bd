// Installing an update by package kind: the AppImage replacement and its fallbacks, a replacement killed at
// random points, the download folder of user-dirs.dirs, the package copy and the hand-off to xdg-open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "platform/os_error.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/files.hpp"
#include "test_support/kill_child.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/package_install.hpp"

namespace ov::updater {
namespace {

namespace stdfs = std::filesystem;

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. The
// struct starts zeroed, so a failed stat reads as mode 0.
mode_t file_mode(const stdfs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The mode is set after writing because the umask would cut down a mode given at creation.
void write_with_mode(const stdfs::path& p, std::string_view bytes, mode_t mode) {
  test::write_file(p, bytes);
  ::chmod(p.c_str(), mode);
}

// Renames fail as across file systems; the copy is the real one unless `copy_error` is set.
ReplaceSteps cross_device(int copy_error = 0) {
  ReplaceSteps steps = real_replace_steps();
  // The step returns the error number as its result, so the code under test doesn't depend on
  // errno here.
  steps.rename = [](const stdfs::path&, const stdfs::path&) { return EXDEV; };
  // Zero can mean "no injected failure" because real error numbers are positive.
  if (copy_error != 0) {
    // The number is captured by value, since the returned steps outlive this call.
    steps.copy_over = [copy_error](const stdfs::path&, const stdfs::path&) -> Status {
      return fail(os_error_text(copy_error));
    };
  }
  return steps;
}

// The stages run in order on the same three paths. A successful replacement consumes the download,
// so the next stage writes it again before its call.
TEST(ReplaceAppImage, RenameCopyAndBothFailing) {
  test::TempDir tmp;
  const stdfs::path target = tmp.path() / "Ombrel-Vale-x86_64.AppImage";
  // The backup name is the target's with its extension replaced by .old.
  const stdfs::path backup = tmp.path() / "Ombrel-Vale-x86_64.old";
  const stdfs::path download = tmp.path() / "dl" / "new.AppImage";

  // A stale backup goes; the download is moved over the target; nothing is left beside it.
  write_with_mode(target, "old", 0700);
  test::write_file(backup, "stale");
  write_with_mode(download, "new", 0755);
  ASSERT_TRUE(replace_appimage(download, target));
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_FALSE(test::entry_exists(backup));
  EXPECT_FALSE(test::entry_exists(download));

  // No target: simply moved there.
  stdfs::remove(target);
  write_with_mode(download, "first", 0755);
  ASSERT_TRUE(replace_appimage(download, target));
  EXPECT_EQ(test::read_file(target), "first");
  EXPECT_FALSE(test::entry_exists(backup));

  // Across file systems: copied with the download's mode, the download removed.
  write_with_mode(target, "old", 0700);
  // 0751 differs from the old target's 0700 and from the usual creation modes, so finding it on
  // the target proves that it came from the download.
  write_with_mode(download, "copied", 0751);
  ASSERT_TRUE(replace_appimage(download, target, cross_device()));
  EXPECT_EQ(test::read_file(target), "copied");
  EXPECT_EQ(file_mode(target), 0751u);
  EXPECT_FALSE(test::entry_exists(download));
  EXPECT_FALSE(test::entry_exists(backup));
  // Counting the entries also catches a temporary file left under a name this test doesn't know.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(tmp.path()), stdfs::directory_iterator()), 2);  // target, dl

  // Both failing: the old file stays whole at its place, and both causes are named.
  write_with_mode(target, "old", 0700);
  write_with_mode(download, "new", 0755);
  // The rename reports EXDEV (18) and the copy EROFS (30). The message must carry both, in the
  // order they were tried.
  const Status both = replace_appimage(download, target, cross_device(EROFS));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text(),
            "Copie AppImage: rename failed (Invalid cross-device link (os error 18)); copy failed (Read-only file "
            "system (os error 30))");
  EXPECT_EQ(test::read_file(target), "old");
  // Content alone could be restored by a rewrite; the unchanged mode shows that the old
  // permissions survived too.
  EXPECT_EQ(file_mode(target), 0700u);
  EXPECT_FALSE(test::entry_exists(backup));  // the old file's second name does not stay behind
}

TEST(ReplaceAppImage, WhateverStandsAtTheBackupPathGoesWithoutBeingFollowed) {
  test::TempDir tmp;
  const stdfs::path target = tmp.path() / "app/Ombrel-Vale-x86_64.AppImage";
  const stdfs::path backup = tmp.path() / "app/Ombrel-Vale-x86_64.old";
  const stdfs::path outside = tmp.path() / "outside";
  const stdfs::path download = tmp.path() / "dl/new.AppImage";
  stdfs::create_directories(outside);
  // Puts one kind of entry at the backup path. The folder case relies on write_file creating
  // missing parent folders. Comparing with std::string compares the text, not the pointers.
  const auto planted = [&](const char* what) {
    if (what == std::string("dangling link")) stdfs::create_symlink(outside / "planted", backup);
    if (what == std::string("link to a file")) {
      test::write_file(outside / "kept", "kept");
      stdfs::create_symlink(outside / "kept", backup);
    }
    if (what == std::string("folder")) test::write_file(backup / "inner", "x");
  };
  for (const char* what : {"dangling link", "link to a file", "folder"}) {
    write_with_mode(target, "old", 0700);
    write_with_mode(download, "new", 0755);
    planted(what);
    const Status got = replace_appimage(download, target);
    ASSERT_TRUE(got) << what << ": " << got.error().text();
    EXPECT_EQ(test::read_file(target), "new") << what;
    EXPECT_FALSE(test::entry_exists(backup)) << what;
    // This entry would appear if something had been written through the dangling link.
    EXPECT_FALSE(test::entry_exists(outside / "planted")) << what;
    // The file exists from the second round on and stays for the third, hence the check before
    // reading it.
    if (test::entry_exists(outside / "kept")) {
      EXPECT_EQ(test::read_file(outside / "kept"), "kept") << what;
    }
  }
}

TEST(ReplaceAppImage, ATargetKilledMidReplacementIsAlwaysWholeOldOrNew) {
  test::TempDir tmp;
  const stdfs::path target = tmp.path() / "launcher.AppImage";
  // Each content is 1 MiB of a single letter, so a truncated file or a mix of both differs from a
  // and from b.
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  test::write_file(target, a);
  // The fixed seed repeats the sequence of delays; where in a replacement the kill lands still
  // depends on scheduling.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 40; ++round) {
    // Even rounds take the real rename, odd rounds the copy after a failed rename.
    const bool copy = round % 2 == 1;
    const auto killed = test::kill_child_after(
        [&](int ready_fd) {
          const stdfs::path download = tmp.path() / "dl.AppImage";
          bool signalled = false;
          // The child has no exit of its own and swaps b and a until it is killed, so replacements
          // keep running whatever the delay, from 0 to 20 ms.
          for (int i = 0;; ++i) {
            test::write_file(download, i % 2 == 0 ? b : a);
            (void)replace_appimage(download, target, copy ? cross_device() : real_replace_steps());
            // The ready byte goes out once, after the first replacement has returned.
            if (!signalled) {
              signalled = true;
              (void)!::write(ready_fd, "r", 1);
            }
          }
        },
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    // A child that never got ready, or that ended by itself, would prove nothing about an
    // interrupted replacement.
    ASSERT_TRUE(killed.ready);
    ASSERT_TRUE(killed.killed());
    // The folder isn't cleaned between rounds, so the next child also starts from whatever the
    // killed one left behind.
    const std::string now = test::read_file(target);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

TEST(PackageDownloads, UserDirsEntries) {
  // The home folder is an argument, so $HOME in a row expands to this path and not to the
  // environment's value.
  const stdfs::path home = "/home/p";
  struct Case {
    const char* text;
    std::optional<stdfs::path> dir;
  };
  // A usable value is quoted and is either absolute or starts with $HOME/; backslash escapes are
  // undone. An entry that names the home folder itself is skipped without ending the search, so
  // /later is still found after it. Among usable entries the first wins.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", home / "Téléchargements"},
      {" \tXDG_DOWNLOAD_DIR \t= \t\"/srv/dl\" \t\n", stdfs::path("/srv/dl")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\\\\c\"", home / "a\"b\\c"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"/later\"\n", stdfs::path("/later")},
      {"XDG_DOWNLOAD_DIR=$HOME/x\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"rel/x\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/x\" junk\n", std::nullopt},
      {"# XDG_DOWNLOAD_DIR=\"/x\"\nXDG_MUSIC_DIR=\"/m\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", stdfs::path("/first")},
  };
  for (const Case& c : cases) EXPECT_EQ(download_dir_from_user_dirs(c.text, home), c.dir) << c.text;
}

class PackageHandoff : public ::testing::Test {
 protected:
  PackageHandoff() {
    test::write_file(package_, "deb bytes");
    stdfs::create_directories(home_ / ".config");
  }
  // The whole file is rewritten, so a later call replaces the earlier entry.
  void user_dirs(const std::string& line) { test::write_file(home_ / ".config" / "user-dirs.dirs", line + "\n"); }

  // The order of these members matters: the two paths are built from tmp_, and home_env_ needs
  // home_ to exist.
  test::TempDir tmp_;
  stdfs::path home_ = tmp_.path() / "home";
  stdfs::path package_ = tmp_.path() / "cache" / "ombrel-update" / "launcher_2.1.0_amd64.deb";
  test::ScopedEnv home_env_{"HOME", home_.c_str()};
  // Without this variable the lookup goes to .config under HOME, where user_dirs() writes.
  test::ScopedEnv config_env_{"XDG_CONFIG_HOME", nullptr};
};

TEST_F(PackageHandoff, CopiedIntoTheDownloadFolderOrLeftInPlace) {
  const stdfs::path downloads = home_ / "Téléchargements";
  // A file of the same name is already there. It has to be overwritten, not kept beside a renamed
  // copy; the entry count of 1 below checks that.
  test::write_file(downloads / package_.filename(), "older");
  user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"");
  ::chmod(package_.c_str(), 0600);  // as the download leaves it
  auto copied = copy_package_to_downloads(package_);
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_EQ(*copied, downloads / package_.filename());
  EXPECT_EQ(test::read_file(*copied), "deb bytes");
  EXPECT_EQ(file_mode(*copied), 0644u);  // the system's installer may read it as another user
  EXPECT_FALSE(test::entry_exists(package_));
  EXPECT_EQ(std::distance(stdfs::directory_iterator(downloads), stdfs::directory_iterator()), 1);

  // Unusable entries, a missing folder, no file, or a relative XDG_CONFIG_HOME: the package stays put.
  const auto stays = [&](const char* what) {
    test::write_file(package_, "deb bytes");
    ::chmod(package_.c_str(), 0600);
    auto r = copy_package_to_downloads(package_);
    ASSERT_TRUE(r) << what;
    EXPECT_EQ(*r, package_) << what;
    EXPECT_EQ(file_mode(package_), 0644u) << what;
    EXPECT_EQ(test::read_file(package_), "deb bytes") << what;
  };
  user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/\"");
  stays("$HOME/");
  user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Absent\"");
  stays("missing folder");
  stdfs::remove(home_ / ".config" / "user-dirs.dirs");
  stays("no user-dirs.dirs");
  const stdfs::path cwd = stdfs::current_path();
  // From this working folder, rel/user-dirs.dirs is a readable file that names an existing
  // download folder. Only the refusal of a relative path can therefore keep the package where it
  // is. The file under .config was removed above, so going back there finds nothing either.
  stdfs::current_path(tmp_.path());
  test::write_file(tmp_.path() / "rel" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  {
    test::ScopedEnv relative("XDG_CONFIG_HOME", "rel");
    stays("relative XDG_CONFIG_HOME");
  }
  // The working folder belongs to the whole process, so it is put back before other code depends
  // on it.
  stdfs::current_path(cwd);

  // The last component here is "..", which isn't empty but is no file name either.
  EXPECT_EQ(copy_package_to_downloads(package_ / "..").error().text(), "nom de paquet manquant");
}

TEST_F(PackageHandoff, XdgOpenIsWaitedForAndItsCodeReported) {
  const stdfs::path bin = tmp_.path() / "bin", log = tmp_.path() / "argv";
  stdfs::create_directories(bin);
  // PATH holds only this folder, so a real xdg-open on the machine can't be started.
  test::ScopedEnv path("PATH", bin.c_str());
  // Each failure text ends with the package's place, so the user can still install it by hand.
  const std::string kept = ". Le paquet vérifié est enregistré ici : " + package_.string();

  // The folder is still empty, so the start itself fails, with a text other than that of a program
  // that ran and failed.
  EXPECT_EQ(open_system_installer(package_).error().text(),
            "xdg-open indisponible (No such file or directory (os error 2))" + kept);
  test::write_recording_script(bin / "xdg-open", log, "exit 0");
  EXPECT_TRUE(open_system_installer(package_));
  // Exactly one argument, the plain path, is passed.
  EXPECT_EQ(test::read_lines(log), std::vector<std::string>{package_.string()});
  test::write_recording_script(bin / "xdg-open", log, "exit 3");
  EXPECT_EQ(open_system_installer(package_).error().text(),
            "L'installateur système n'a pas pu être ouvert (xdg-open, code 3)" + kept);
  // The script kills itself with a signal and so has no exit code; that is reported as -1.
  test::write_recording_script(bin / "xdg-open", log, "kill -9 $$");
  EXPECT_EQ(open_system_installer(package_).error().text(),
            "L'installateur système n'a pas pu être ouvert (xdg-open, code -1)" + kept);
}

}  // namespace
}  // namespace ov::updater
