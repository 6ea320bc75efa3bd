// Path components, parents, names, nearest ancestors, lstat kinds and folder creation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/unprivileged.hpp"

namespace {

namespace stdfs = std::filesystem;
using ov::fs::FileKind;
using ov::fs::Follow;

// Splits paths as text, without needing them on disk. An absent parent differs from an empty one:
// "/" has none, while "foo" has the empty path as its parent.
TEST(FsPaths, ParentAndFileName) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
    std::optional<std::string> name;
  };
  // Repeated and trailing slashes are ignored, and so is "." except at the start, which is why
  // "./a" keeps "." as its parent. A path ending in ".." has a parent but no name. A name that is
  // not valid UTF-8 is absent, yet its parent is still found.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"//", std::nullopt, std::nullopt},
      {"foo", "", "foo"},
      {"/foo", "/", "foo"},
      {"a/b", "a", "b"},
      {"a/b/", "a", "b"},
      {"a//b//", "a", "b"},
      {"/a/b/c.json", "/a/b", "c.json"},
      {"a/..", "a", std::nullopt},
      {"/..", "/", std::nullopt},
      {"..", "", std::nullopt},
      {".", "", std::nullopt},
      {"./a", ".", "a"},
      {"a/.", "", "a"},  // "a/." names a itself
      {"a/b/./c", "a/b", "c"},
      {"d/\xC3\xA9t\xC3\xA9", "d", "\xC3\xA9t\xC3\xA9"},
      {"d/bad\xFF", "d", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parent = ov::fs::parent_of(c.path);
    ASSERT_EQ(parent.has_value(), c.parent.has_value()) << c.path;
    if (parent) {
      // Compares the raw string, since comparing two path objects goes by component and would
      // accept "a//b" for "a/b".
      EXPECT_EQ(parent->native(), *c.parent) << c.path;
    }
    EXPECT_EQ(ov::fs::file_name_utf8(c.path), c.name) << c.path;
  }
}

// Prefixes match by whole components, so "/a/games2" is not under "/a/games" although the
// characters match. Doubled or trailing slashes make no difference, and a relative path does not
// match an absolute prefix or the reverse.
TEST(FsPaths, ComponentPrefixAndParentDir) {
  struct Case {
    const char* path;
    const char* prefix;
    bool starts;
  };
  const Case cases[] = {
      {"/a/games", "/a/games", true},
      {"/a/games/mods/x.jar", "/a/games", true},
      {"/a/games/", "/a/games", true},
      {"/a//games", "/a/games/", true},
      {"/a/games2", "/a/games", false},
      {"/a/game", "/a/games", false},
      {"/a", "/a/games", false},
      {"/x", "/", true},
      {"/", "/", true},
      {"x", "/", false},
      {"a/b", "/a", false},
      {"/a/b", "a", false},
      {"a/b", "a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::fs::starts_with_components(c.path, c.prefix), c.starts) << c.path << " vs " << c.prefix;
  }

  for (const char* p : {"..", "a/../b", "/a/..", "a/b/../", "../x"})
    EXPECT_TRUE(ov::fs::has_parent_dir_component(p)) << p;
  // Two dots count only when they are a whole component; "..." and "a..b" are ordinary names.
  for (const char* p : {"", "a/b", "...", "a..b", "..a/b..", "./a", "/"})
    EXPECT_FALSE(ov::fs::has_parent_dir_component(p)) << p;
}

TEST(FsPaths, LossyText) {
  // The valid two-byte character is kept, and the stray byte FF becomes U+FFFD, written as EF BF
  // BD.
  EXPECT_EQ(ov::fs::path_to_lossy("/d/\xC3\xA9\xFF"), "/d/\xC3\xA9\xEF\xBF\xBD");
}

// Gives each test its own temporary tree: a folder with one file, a link to that file, a link to
// nothing and a link to itself.
class FsTree : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "ov-fs-paths-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and
    // root_ is taken from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    stdfs::create_directory(root_ / "d");
    std::ofstream(root_ / "d" / "f") << "x";
    // Relative link targets are resolved from the folder holding the link, so "d/f" means the file
    // under root_, whatever the working directory is.
    stdfs::create_symlink("d/f", root_ / "link");
    stdfs::create_symlink("missing", root_ / "broken");
    stdfs::create_symlink("loop", root_ / "loop");
  }
  void TearDown() override { stdfs::remove_all(root_); }

  stdfs::path root_;
};

TEST_F(FsTree, Kinds) {
  struct Case {
    const char* rel;
    FileKind lstat;
    FileKind stat;
  };
  // The two columns differ only for links: lstat sees the link, stat its target. Missing is a
  // normal result, also when a path goes on below a regular file.
  const Case cases[] = {
      {"d", FileKind::Directory, FileKind::Directory},
      {"d/f", FileKind::Regular, FileKind::Regular},
      {"link", FileKind::Symlink, FileKind::Regular},
      {"broken", FileKind::Symlink, FileKind::Missing},
      {"none", FileKind::Missing, FileKind::Missing},
      {"d/f/below-a-file", FileKind::Missing, FileKind::Missing},  // ENOTDIR
  };
  for (const auto& c : cases) {
    const auto path = root_ / c.rel;
    EXPECT_EQ(ov::fs::lstat_kind(path), c.lstat) << c.rel;
    EXPECT_EQ(ov::fs::stat_kind(path), c.stat) << c.rel;
    EXPECT_EQ(ov::fs::is_symlink(path), c.lstat == FileKind::Symlink) << c.rel;
  }
  // A character device is neither file, folder nor link.
  EXPECT_EQ(ov::fs::lstat_kind("/dev/null"), FileKind::Other);

  // Failures other than "not found" carry the system's text.
  const auto looped = ov::fs::stat_kind(root_ / "loop");
  // Following a link to itself gives ELOOP, which is an error here and not Missing. The numbers 40
  // and 36 are Linux errno values.
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().text(), "Too many levels of symbolic links (os error 40)");
  // 300 bytes exceed the 255-byte name limit usual on Linux file systems, so the lookup itself
  // fails.
  const auto too_long = ov::fs::lstat_kind(root_ / std::string(300, 'n'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "File name too long (os error 36)");
}

TEST_F(FsTree, NearestExistingAncestor) {
  struct Case {
    stdfs::path path;
    Follow follow;
    std::optional<stdfs::path> expected;
  };
  // The follow mode decides whether a broken link exists. With Links it does not, so the walk goes
  // up to root_; with NoLinks the link itself is the answer, also for a path below it.
  const Case cases[] = {
      {root_ / "d" / "f", Follow::Links, root_ / "d" / "f"},
      {root_ / "d" / "new" / "deeper", Follow::Links, root_ / "d"},
      {root_ / "d" / "new" / "deeper" / "", Follow::NoLinks, root_ / "d"},
      {root_ / "broken", Follow::Links, root_},
      {root_ / "broken", Follow::NoLinks, root_ / "broken"},
      {root_ / "broken" / "x", Follow::NoLinks, root_ / "broken"},
      {root_ / "d" / "f" / "x", Follow::Links, root_ / "d" / "f"},
      // A relative walk stops before the empty path.
      {"ov-no-such-dir-4f1c/child", Follow::Links, std::nullopt},
      {"", Follow::Links, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::fs::nearest_existing_ancestor(c.path, c.follow), c.expected) << c.path;
  }
}

// Carries the folder to the second run of the test; its presence tells that run to do the checks
// and nothing else.
constexpr const char* kUnwritableDirEnv = "OV_TEST_UNWRITABLE_DIR";

// Below a folder this account cannot write. The install folder, which a setting moves, is named and another
// one advised; the app data, Java, key and other folders keep the system's text.
void refused_folders_body(const stdfs::path& dir) {
  const auto plain = ov::fs::create_dir_all(dir / "data" / "app");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(), "Permission denied (os error 13)");
  const auto install = ov::fs::create_install_dir_all(dir / "games" / "current");
  ASSERT_FALSE(install);
  // The message names "games", the first folder that could not be created, not the requested
  // "games/current", and ends with the system's text in brackets.
  EXPECT_EQ(install.error().text(),
            "Accès refusé au dossier « " + (dir / "games").string() +
                " » : le launcher ne peut pas y écrire. Vérifiez les droits de ce dossier, "
                "ou choisissez un autre dossier d'installation dans Paramètres. "
                "(Permission denied (os error 13))");
}

// Runs in one of three ways: as the child process given a folder, directly under an ordinary
// account, or as root, which hands the checks to a child running as nobody.
TEST(FolderCreation, OnlyTheInstallFolderAdvisesAnotherOne) {
  if (const char* dir = std::getenv(kUnwritableDirEnv)) {
    refused_folders_body(dir);
    return;
  }
  ov::test::TempDir tmp;
  // Root is not held back by permission bits, so removing the write bit would prove nothing under
  // that account.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0555), 0);
    refused_folders_body(tmp.path());
    // Reached even when a check fails, because an ASSERT inside the helper returns from the helper
    // alone. The write bit is thus back before tmp goes out of scope.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    return;
  }
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);  // root's: nobody may enter, not write
  // The first argument is this test's own full name, so renaming the test means changing the
  // string too.
  const auto run = ov::test::rerun_as_nobody("FolderCreation.OnlyTheInstallFolderAdvisesAnotherOne",
                                             kUnwritableDirEnv, tmp.path().string());
  if (!run) GTEST_SKIP() << "runuser is not available";
  EXPECT_TRUE(run->passed()) << run->output;
}

}  // namespace
