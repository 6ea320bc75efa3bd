// Launcher backups: the backup path, replacing an earlier backup, a copy that cannot be made, stale copies,
// and tree copies that merge.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/log/log.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/backup.hpp"

namespace ov::updater {
namespace {

namespace stdfs = std::filesystem;

// Exercises launcher backups on real files: how the backup path is formed, what creating a backup
// does to whatever already sits there, which leftovers the cleanup deletes, and how a tree copy
// merges into an existing folder. Every test that touches the disk works in its own temporary
// folder. Modes are read back with the helper below, and log captures show which outcomes are
// reported and which stay silent.
mode_t mode_of(const stdfs::path& p) {
  // Zeroed first, because the result of stat is not checked: for a missing path the mode reads as
  // 0.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  return st.st_mode & 07777;
}

TEST(UpdateBackup, BackupPaths) {
  // An extension is replaced, not extended: App.dir becomes App.old and a.b.c becomes a.b.old. The
  // leading dot of .hidden does not start an extension, so that name is kept whole.
  EXPECT_EQ(launcher_backup_path("/opt/launcher"), "/opt/launcher.old");
  EXPECT_EQ(launcher_backup_path("/x/usr/bin"), "/x/usr/bin.old");
  EXPECT_EQ(launcher_backup_path("/x/App.dir"), "/x/App.old");
  EXPECT_EQ(launcher_backup_path("/x/.hidden"), "/x/.hidden.old");
  EXPECT_EQ(launcher_backup_path("/x/a.b.c"), "/x/a.b.old");
}

TEST(UpdateBackup, FileAndFolderBackups) {
  test::TempDir tmp;
  const stdfs::path base = tmp.path() / "bin";
  const stdfs::path exe = base / "launcher";
  test::write_file(exe, "binary");
  ::chmod(exe.c_str(), 0751);
  // An earlier backup folder at the path is removed first.
  test::write_file(tmp.path() / "bin.old" / "stale" / "f", "old");
  // The first argument names the backup and the second is what gets copied. Here the base bin
  // gives bin.old, which ends up as a plain file holding the launcher, mode 0751 included.
  auto backup = create_launcher_backup(base, exe);
  ASSERT_TRUE(backup) << backup.error().text();
  EXPECT_EQ(*backup, tmp.path() / "bin.old");
  EXPECT_EQ(test::read_file(*backup), "binary");
  EXPECT_EQ(mode_of(*backup), 0751u);

  // A folder source is copied as a tree.
  test::write_file(tmp.path() / "App.dir" / "Contents" / "exe", "x");
  backup = create_launcher_backup(tmp.path() / "App.dir", tmp.path() / "App.dir");
  ASSERT_TRUE(backup);
  EXPECT_EQ(test::read_file(tmp.path() / "App.old" / "Contents" / "exe"), "x");

  // A link at the backup path, dangling or to a file outside, is removed and never written through.
  const stdfs::path outside = tmp.path() / "outside";
  for (const bool dangling : {true, false}) {
    // Each round starts without a backup or an outside file, since the previous round left a real
    // file at bin.old.
    stdfs::remove_all(tmp.path() / "bin.old");
    stdfs::remove(outside);
    if (!dangling) test::write_file(outside, "keep");
    stdfs::create_symlink(outside, tmp.path() / "bin.old");
    backup = create_launcher_backup(base, exe);
    ASSERT_TRUE(backup) << backup.error().text();
    EXPECT_EQ(test::read_file(tmp.path() / "bin.old"), "binary");
    EXPECT_FALSE(stdfs::is_symlink(tmp.path() / "bin.old"));
    // In the dangling round a write through the link would have created the outside file, so its
    // absence is the proof.
    EXPECT_EQ(test::entry_exists(outside), !dangling) << dangling;
    if (!dangling) {
      EXPECT_EQ(test::read_file(outside), "keep");
    }
  }

  // No source: nothing, no log. A copy that cannot be made: one warning, nothing.
  log::Capture capture;
  // A missing source counts as success with an empty path, so callers must test the path as well
  // as the result.
  EXPECT_EQ(create_launcher_backup(tmp.path() / "gone", tmp.path() / "gone" / "exe").value(), stdfs::path());
  EXPECT_TRUE(capture.records().empty());
  test::write_file(tmp.path() / "plain-file", "");
  // The source exists this time, but the backup would have to lie inside plain-file, which is not
  // a folder.
  EXPECT_EQ(create_launcher_backup(tmp.path() / "plain-file" / "dir", exe).value(), stdfs::path());
  // Asserted, because the next line indexes the first record.
  ASSERT_EQ(capture.records().size(), 1u);
  // Finding the text at position 0 is a prefix test; the cause that follows it is left open.
  EXPECT_EQ(capture.records()[0].message.rfind("create_backup skipped (filesystem likely read-only): Backup binaire: ", 0),
            0u);
}

TEST(UpdateBackup, CleanupRemovesOnlyStaleNames) {
  test::TempDir tmp;
  const stdfs::path base = tmp.path() / "App";
  // The suffixes .old and .bak count alone or followed by a hyphen. App.older and App.bak1
  // continue with another character, so they stay.
  for (const char* name : {"App.old", "App.bak", "App.old-1", "App.bak-2024", "App.older", "App.bak1", "App",
                           "Other.old"}) {
    test::write_file(tmp.path() / name, name);
  }
  test::write_file(tmp.path() / "target" / "keep", "k");
  // App.old becomes a link to a folder with content. Cleanup must delete the link itself and leave
  // target/keep alone.
  stdfs::remove(tmp.path() / "App.old");
  stdfs::create_directory_symlink(tmp.path() / "target", tmp.path() / "App.old");
  log::Capture capture;
  cleanup_old_launcher_backups(base);
  for (const char* gone : {"App.old", "App.bak", "App.old-1", "App.bak-2024"}) {
    EXPECT_FALSE(test::entry_exists(tmp.path() / gone)) << gone;
    EXPECT_TRUE(capture.contains(log::Level::Info, "Cleaning up old launcher backup: " + (tmp.path() / gone).string()));
  }
  for (const char* kept : {"App.older", "App.bak1", "App", "Other.old", "target/keep"}) {
    EXPECT_TRUE(test::entry_exists(tmp.path() / kept)) << kept;
  }
  // A base with an extension: its backup App.old is not among the names the cleanup removes.
  test::write_file(tmp.path() / "App.old", "");
  cleanup_old_launcher_backups(tmp.path() / "App.dir");
  EXPECT_TRUE(test::entry_exists(tmp.path() / "App.old"));
  // Neither path ends in an ordinary name: the root has no file name and the other ends in two
  // dots. Both calls must leave App.old in place.
  cleanup_old_launcher_backups("/");
  cleanup_old_launcher_backups(tmp.path() / "App" / "..");
  EXPECT_TRUE(test::entry_exists(tmp.path() / "App.old"));
}

TEST(UpdateBackup, TreeCopiesMergeFollowLinksAndStopAtTheFirstFault) {
  test::TempDir tmp;
  const stdfs::path src = tmp.path() / "src", dst = tmp.path() / "dst";
  test::write_file(src / "a", "new a");
  test::write_file(src / "sub" / "b", "b");
  ::chmod((src / "a").c_str(), 0700);
  test::write_file(tmp.path() / "outside" / "c", "c");
  // The link leads out of the source tree, so its content reaches the destination only if the copy
  // follows it.
  stdfs::create_directory_symlink(tmp.path() / "outside", src / "linked");
  // The destination starts out populated: a clashes with a source file and is overwritten, while
  // kept has no counterpart and survives.
  test::write_file(dst / "a", "old a");
  test::write_file(dst / "kept", "kept");
  ASSERT_TRUE(copy_dir_recursive(src, dst));
  EXPECT_EQ(test::read_file(dst / "a"), "new a");
  EXPECT_EQ(mode_of(dst / "a"), 0700u);
  EXPECT_EQ(test::read_file(dst / "kept"), "kept");
  EXPECT_EQ(test::read_file(dst / "sub" / "b"), "b");
  // What arrives is a real folder, independent of the link's target.
  EXPECT_FALSE(stdfs::is_symlink(dst / "linked"));
  EXPECT_EQ(test::read_file(dst / "linked" / "c"), "c");

  stdfs::create_symlink(tmp.path() / "nowhere", src / "dangling");
  // A fresh destination keeps this run apart from the merged one. The dangling link fails when
  // followed, and the error names the source path.
  const Status s = copy_dir_recursive(src, tmp.path() / "dst2");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text().rfind("copy " + (src / "dangling").string() + ": No such file or directory", 0), 0u)
      << s.error().text();
  // With no source folder the failure comes from listing it, hence a different prefix from that of
  // a failed file copy.
  EXPECT_EQ(copy_dir_recursive(tmp.path() / "missing", tmp.path() / "dst3").error().text().rfind("read_dir: ", 0),
            0u);
}

}  // namespace
}  // namespace ov::updater
