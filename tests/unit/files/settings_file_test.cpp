// Settings-file checks, leftover repair and the atomic writer, on real files in a scratch folder.
#include "files/settings_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using ov::test::write_file;
using ov::test::read_file;
using ov::test::entry_exists;

namespace stdfs = std::filesystem;

// Pushes the modification time far into the past, so "not rewritten" does not depend on clock resolution.
void age(const stdfs::path& p) {
  // The first entry is the access time, the second the modification time that the tests compare
  // with 1000000000. AT_SYMLINK_NOFOLLOW dates a link itself and not its target.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Uses lstat so that a link is reported as a link. A function that returns a value cannot use
// ASSERT, so a failed call is recorded and a zeroed struct comes back.
struct stat lstat_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Spelled out here rather than taken from sibling_temp_paths, so the tests check the names
// independently: "dir/options.txt" gives "dir/.options.txt.ombrel.tmp". The path must end in a
// file name.
stdfs::path tmp_of(const stdfs::path& p) { return p.parent_path() / ("." + p.filename().string() + ".ombrel.tmp"); }
stdfs::path bak_of(const stdfs::path& p) { return p.parent_path() / ("." + p.filename().string() + ".ombrel.bak"); }

TEST(SiblingTempPaths, NamesAndPlacesBothSiblings) {
  struct Case {
    std::string path, tmp, bak;
  };
  // A trailing slash does not count as a name, so "/data/store.json/" gives the same siblings as
  // without it. The parent is found from the text alone: "/data/sub/.." has the parent "/data/sub"
  // and is not resolved to "/data".
  const Case cases[] = {
      {"/data/store.json", "/data/.store.json.ombrel.tmp", "/data/.store.json.ombrel.bak"},
      {"/store.json", "/.store.json.ombrel.tmp", "/.store.json.ombrel.bak"},
      {"store.json", ".store.json.ombrel.tmp", ".store.json.ombrel.bak"},
      {"/data/store.json/", "/data/.store.json.ombrel.tmp", "/data/.store.json.ombrel.bak"},
      // Not a plain UTF-8 name: the siblings take the name "settings", beside what the path names.
      {"/data/sub/..", "/data/sub/.settings.ombrel.tmp", "/data/sub/.settings.ombrel.bak"},
      {"/data/\xff\xfe", "/data/.settings.ombrel.tmp", "/data/.settings.ombrel.bak"},
  };
  for (const Case& c : cases) {
    auto r = ov::sibling_temp_paths(c.path);
    ASSERT_TRUE(r) << c.path << ": " << r.error().text();
    EXPECT_EQ(r->first, stdfs::path(c.tmp)) << c.path;
    EXPECT_EQ(r->second, stdfs::path(c.bak)) << c.path;
  }
}

// The three entry points must fail with the same message, which repeats the path as given: "//"
// keeps both slashes and the empty path leaves nothing after the colon.
TEST(SiblingTempPaths, PathsWithoutParentAreRefusedEverywhere) {
  for (const std::string p : {"/", "", "//"}) {
    const std::string want = "Chemin sans parent: " + p;
    auto siblings = ov::sibling_temp_paths(p);
    ASSERT_FALSE(siblings) << p;
    EXPECT_EQ(siblings.error().text(), want);
    auto check = ov::check_settings_file(p);
    ASSERT_FALSE(check) << p;
    EXPECT_EQ(check.error().text(), want);
    auto write = ov::write_file_if_changed_atomic(p, "x");
    ASSERT_FALSE(write) << p;
    EXPECT_EQ(write.error().text(), want);
  }
}

// Each entry in turn is something other than a file or a link: the writer names that entry and changes nothing.
TEST(SettingsFile, NonRegularTargetOrSiblingIsRefused) {
  enum Entry { kTarget, kTmp, kBak };
  enum Kind { kDir, kFifo };
  struct Case {
    Entry entry;
    Kind kind;
  };
  // All six pairs of entry and kind. The siblings are included because the repair step deletes or
  // renames regular files there, and must not do so to a folder or a FIFO.
  const Case cases[] = {{kTarget, kDir}, {kTarget, kFifo}, {kTmp, kFifo}, {kTmp, kDir}, {kBak, kFifo}, {kBak, kDir}};
  for (const Case& c : cases) {
    ov::test::TempDir dir;
    const stdfs::path target = dir.path() / "options.txt";
    const stdfs::path offender = c.entry == kTarget ? target : c.entry == kTmp ? tmp_of(target) : bak_of(target);
    // A sibling case needs an existing target, so that its content can be shown to survive the
    // refusal. In a target case the offender itself takes that name.
    if (c.entry != kTarget) write_file(target, "old");
    if (c.kind == kDir) {
      ASSERT_EQ(::mkdir(offender.c_str(), 0755), 0);
    } else {
      ASSERT_EQ(::mkfifo(offender.c_str(), 0644), 0);
    }
    // The entry's type has to be checked before it is opened, since opening a FIFO could block the
    // call for good.
    auto r = ov::write_file_if_changed_atomic(target, "new");
    ASSERT_FALSE(r) << offender;
    // The message names the entry at fault, which for a sibling is not the path the caller passed.
    EXPECT_EQ(r.error().text(), "Fichier de réglage non régulier: " + offender.string());
    if (c.entry != kTarget) {
      EXPECT_EQ(read_file(target), "old") << offender;
    }
    // A regular leftover would be removed here, but an entry of another type stays for the user to
    // deal with.
    EXPECT_TRUE(entry_exists(offender));
  }
}

TEST(SettingsFile, CheckRepairsLeftoversOfAnInterruptedWrite) {
  struct Case {
    const char* name;
    const char* target;  // nullptr: absent
    const char* tmp;
    const char* bak;
    const char* want;  // target afterwards, nullptr: absent
  };
  // The backup counts only when the target is missing; beside a target it is stale and dropped.
  // The temporary file may be half written, so it is deleted and never promoted, even when the
  // target is missing.
  const Case cases[] = {
      {"backup restored over a missing target", nullptr, nullptr, "backup", "backup"},
      {"backup dropped beside a target", "current", nullptr, "backup", "current"},
      {"temporary file deleted", "current", "partial", nullptr, "current"},
      {"backup restored and temporary deleted", nullptr, "partial", "backup", "backup"},
      {"nothing there", nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // A new folder for each row, so no row sees what the previous one left.
    ov::test::TempDir dir;
    const stdfs::path target = dir.path() / "state.json";
    if (c.target) write_file(target, c.target);
    if (c.tmp) write_file(tmp_of(target), c.tmp);
    if (c.bak) write_file(bak_of(target), c.bak);
    auto r = ov::check_settings_file(target);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    // Both siblings are gone in each row, whichever of them existed before and whatever became of
    // the target.
    EXPECT_FALSE(entry_exists(tmp_of(target))) << c.name;
    EXPECT_FALSE(entry_exists(bak_of(target))) << c.name;
    if (c.want) {
      EXPECT_EQ(read_file(target), c.want) << c.name;
    } else {
      EXPECT_FALSE(entry_exists(target)) << c.name;
    }
  }
}

// Equal bytes leave the file alone; any difference (a byte, a length, beyond the first read) rewrites it.
TEST(WriteFileIfChangedAtomic, RewritesOnlyWhenBytesDiffer) {
  // 600 KiB, 614400 bytes, meant to need more than one read when the existing file is compared.
  const std::string big(600 * 1024, 'z');
  std::string big_last = big;
  // Same length and a difference in the last byte alone, so comparing the sizes or the first block
  // would wrongly report equal content.
  big_last.back() = 'y';
  struct Case {
    std::string before, after;
    bool rewritten;
  };
  // Pairs such as "abc" and "ab" run in both directions, because a comparison that stops at the
  // shorter content would call a prefix equal.
  const Case cases[] = {
      {"abc", "abc", false}, {"", "", false},          {big, big, false},      {"abc", "abd", true},
      {"abc", "ab", true},   {"ab", "abc", true},      {"x", "", true},        {"", "x", true},
      {big, big_last, true}, {big, big + "+", true},   {big + "+", big, true},
  };
  for (const Case& c : cases) {
    ov::test::TempDir dir;
    const stdfs::path target = dir.path() / "profile.json";
    write_file(target, c.before);
    // Must follow write_file, which would set the time to now again.
    age(target);
    const ino_t inode = lstat_of(target).st_ino;
    auto r = ov::write_file_if_changed_atomic(target, c.after);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read_file(target), c.after);
    const struct stat st = lstat_of(target);
    // A rewrite gives the file a current time, so any value other than the aged one means it was
    // written.
    EXPECT_EQ(st.st_mtim.tv_sec != 1000000000, c.rewritten) << c.before.size() << " -> " << c.after.size();
    // A new inode shows that another file took the target's place; writing in place would keep the
    // number. An unchanged inode confirms that equal bytes cause no replacement.
    EXPECT_EQ(st.st_ino != inode, c.rewritten);
    EXPECT_FALSE(entry_exists(tmp_of(target)));
  }
}

TEST(WriteFileIfChangedAtomic, SecondWriteOfSameBytesKeepsModificationTime) {
  ov::test::TempDir dir;
  // None of a, b and c exists, so the first call also has to create the parent folders.
  const stdfs::path target = dir.path() / "a" / "b" / "c" / "install.json";
  ASSERT_TRUE(ov::write_file_if_changed_atomic(target, "{\"v\":1}"));
  EXPECT_EQ(read_file(target), "{\"v\":1}");
  age(target);
  ASSERT_TRUE(ov::write_file_if_changed_atomic(target, "{\"v\":1}"));
  EXPECT_EQ(lstat_of(target).st_mtim.tv_sec, 1000000000);
}

// The old file's 0600 is not carried over, because the replacement is a new file with its own
// mode.
TEST(WriteFileIfChangedAtomic, NewTargetCarriesTheTemporaryFilesMode) {
  ov::test::TempDir dir;
  const stdfs::path target = dir.path() / "secret.txt";
  write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // The mask can be read only by setting a new one, so it is set to 0 and put back at once, before
  // any file is created with it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(ov::write_file_if_changed_atomic(target, "new"));
  // With a mask of 022 this gives 0666 & ~022 = 0644.
  EXPECT_EQ(lstat_of(target).st_mode & 07777, 0666 & ~mask);
}

TEST(WriteFileIfChangedAtomic, SymbolicLinkTargetIsRefusedAndKept) {
  // A dangling link looks like a missing file to a check that follows links, and the writer would
  // then go on to replace it. Both kinds must be recognised as links.
  for (const bool dangling : {false, true}) {
    ov::test::TempDir dir;
    const stdfs::path real = dir.path() / "real.txt";
    const stdfs::path link = dir.path() / "link.txt";
    if (!dangling) write_file(real, "real");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    auto r = ov::write_file_if_changed_atomic(link, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Réglage symbolique refusé pour préserver le lien: " + link.string());
    // The link must still be a link with the same target, since a rename over it would have turned
    // it into a regular file.
    EXPECT_TRUE(S_ISLNK(lstat_of(link).st_mode));
    EXPECT_EQ(stdfs::read_symlink(link), real);
    if (!dangling) {
      EXPECT_EQ(read_file(real), "real");
    }
    EXPECT_FALSE(entry_exists(tmp_of(link)));
  }
}

TEST(RefuseSymlinkTarget, OnlyTheLinkItselfFails) {
  ov::test::TempDir dir;
  const stdfs::path file = dir.path() / "file";
  const stdfs::path link = dir.path() / "link";
  write_file(file, "x");
  // A relative target is resolved from the folder of the link, so "file" means the file beside it.
  ASSERT_EQ(::symlink("file", link.c_str()), 0);
  // Whatever is not a link passes: a file, a folder, a missing name, and a name below a file,
  // where lstat itself fails. Such problems are left for later steps to report.
  EXPECT_TRUE(ov::refuse_symlink_target(file));
  EXPECT_TRUE(ov::refuse_symlink_target(dir.path()));
  EXPECT_TRUE(ov::refuse_symlink_target(dir.path() / "missing"));
  EXPECT_TRUE(ov::refuse_symlink_target(file / "below-a-file"));
  auto r = ov::refuse_symlink_target(link);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Réglage symbolique refusé pour préserver le lien: " + link.string());
}

TEST(WriteFileIfChangedAtomic, LeftoverTemporaryFileIsRemovedAndWriteSucceeds) {
  ov::test::TempDir dir;
  const stdfs::path target = dir.path() / "options.txt";
  write_file(target, "old");
  // Content that matches neither the old nor the new text, so a writer that kept or continued the
  // leftover would be noticed.
  write_file(tmp_of(target), "half-writ");
  ASSERT_TRUE(ov::write_file_if_changed_atomic(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(entry_exists(tmp_of(target)));
}

TEST(WriteFileIfChangedAtomic, RestoredBackupIsComparedBeforeWriting) {
  ov::test::TempDir dir;
  const stdfs::path target = dir.path() / "options.txt";
  // No target is written: the backup is the sole copy, as after an interrupted replacement.
  write_file(bak_of(target), "saved");
  age(bak_of(target));
  // The repair has to run before the comparison. The restored bytes then equal the new ones and
  // nothing is written, so the backup's aged time survives the move to the target's name.
  ASSERT_TRUE(ov::write_file_if_changed_atomic(target, "saved"));
  EXPECT_EQ(read_file(target), "saved");
  EXPECT_EQ(lstat_of(target).st_mtim.tv_sec, 1000000000) << "the restored backup should not be rewritten";
  EXPECT_FALSE(entry_exists(bak_of(target)));
}

TEST(WriteFileIfChangedAtomic, PlainRelativeNameWritesInTheCurrentFolder) {
  ov::test::TempDir dir;
  const stdfs::path before = stdfs::current_path();
  stdfs::current_path(dir.path());
  auto r = ov::write_file_if_changed_atomic("plain.txt", "here");
  // The working folder belongs to the whole process. It is restored before the first ASSERT,
  // because a failing ASSERT returns and would leave later tests inside a deleted folder.
  stdfs::current_path(before);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(read_file(dir.path() / "plain.txt"), "here");
}

TEST(WriteFileIfChangedAtomic, SystemFailuresPassTheSystemTextUnprefixed) {
  ov::test::TempDir dir;
  const stdfs::path file = dir.path() / "file";
  write_file(file, "x");
  // A parent folder that cannot be made because a file holds its name.
  auto r = ov::write_file_if_changed_atomic(file / "sub" / "options.txt", "new");
  // The error depends on the depth. Here the parent is file/sub, and a folder cannot be made below
  // a regular file, so ENOTDIR is reported.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), ov::os_error_text(ENOTDIR));
  // Here the parent to be made is the file itself; its name is taken by something that is not a
  // folder, which gives EEXIST.
  r = ov::write_file_if_changed_atomic(file / "options.txt", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), ov::os_error_text(EEXIST));
}

// A write cut short (here by the file-size limit) keeps the old content; the next call clears its leftover.
TEST(WriteFileIfChangedAtomic, FailedWriteKeepsOldContentAndNextCallRecovers) {
  ov::test::TempDir dir;
  const stdfs::path target = dir.path() / "options.txt";
  write_file(target, "old");

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, previous {};
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with EFBIG, which the writer can report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit small = saved;
  // Lowers the soft limit alone; the hard limit stays, so an unprivileged process may raise it
  // again afterwards.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit applies to all files the process writes, the test's own output included, so limit
  // and signal handler are restored before anything is checked.
  auto r = ov::write_file_if_changed_atomic(target, "a longer new content");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), ov::os_error_text(EFBIG));
  EXPECT_EQ(read_file(target), "old");
  // Exactly the four bytes that the limit let through. They lie in the temporary file, which is
  // why the target still reads "old".
  EXPECT_EQ(read_file(tmp_of(target)), "a lo");

  // Same call with the limit lifted: the leftover is cleared first, then the full text is written.
  ASSERT_TRUE(ov::write_file_if_changed_atomic(target, "a longer new content"));
  EXPECT_EQ(read_file(target), "a longer new content");
  EXPECT_FALSE(entry_exists(tmp_of(target)));
}

}  // namespace
