// The tray-library probe: its folders in order, the file names in order, links followed.
#include "updater/linux_install.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace ov {
namespace {

namespace stdfs = std::filesystem;

// Checks which folders are searched for the tray library and which file wins. Tests create real
// folders and empty files under the fixture's temporary folder, wrap them in a TraySearch, and
// compare the folder list or the path found. Precedence runs from the folder beside the
// executable, through the library path, to the system folders; within a folder the order of file
// names decides.
class TrayProbeTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  stdfs::path dir(const std::string& name) {
    stdfs::path p = tmp.path() / name;
    stdfs::create_directories(p);
    return p;
  }
  void touch(const stdfs::path& p) { std::ofstream(p.string()); }
  // System folders come first in the parameters because every test passes them, but TraySearch
  // itself takes the executable, the library path, then the system folders.
  TraySearch search(std::vector<stdfs::path> system, std::optional<std::string> ld = std::nullopt,
                    std::optional<stdfs::path> exe = std::nullopt) {
    return TraySearch{std::move(exe), std::move(ld), std::move(system)};
  }
};

TEST_F(TrayProbeTest, FoldersComeInTheirOrder) {
  // The library path /a::/b: yields just /a and /b, its empty entries being dropped.
  const auto dirs =
      tray_library_dirs(search({"/usr/lib", "/usr/local/lib"}, "/a::/b:", "/opt/ov/bin/launcher"));
  const std::vector<stdfs::path> expected = {"/opt/ov/bin/../lib", "/a", "/b", "/usr/lib", "/usr/local/lib"};
  EXPECT_EQ(dirs, expected);
  // A bare file name has no parent folder, so it adds no entry and the system folder moves to the
  // front.
  EXPECT_EQ(tray_library_dirs(search({"/usr/lib"}, std::nullopt, "launcher")).front(), "/usr/lib");
}

TEST_F(TrayProbeTest, NothingFoundAnswersFalse) {
  EXPECT_FALSE(appindicator_available(search({dir("empty"), tmp.path() / "missing"}, "")));
}

TEST_F(TrayProbeTest, FindsALibraryInTheLastSystemFolder) {
  const stdfs::path last = dir("usr-local-lib");
  touch(last / "libappindicator3.so");
  EXPECT_EQ(find_tray_library(search({dir("usr-lib"), last})), last / "libappindicator3.so");
}

TEST_F(TrayProbeTest, LibraryPathFoldersComeBeforeTheSystemFolders) {
  const stdfs::path sys = dir("sys");
  const stdfs::path ld = dir("ld");
  touch(sys / "libayatana-appindicator3.so.1");
  touch(ld / "libappindicator3.so");
  EXPECT_EQ(find_tray_library(search({sys}, "/nowhere:" + ld.string())), ld / "libappindicator3.so");

  // And the folder beside the executable comes first of all.
  const stdfs::path lib = dir("prefix/lib");
  // This folder has to exist even though it stays empty: the lookup goes through
  // prefix/bin/../lib, which the system cannot resolve without prefix/bin.
  dir("prefix/bin");
  touch(lib / "libappindicator3.so.1");
  EXPECT_EQ(find_tray_library(search({sys}, ld.string(), tmp.path() / "prefix/bin/launcher")),
            tmp.path() / "prefix/bin/../lib/libappindicator3.so.1");
}

TEST_F(TrayProbeTest, NamesAreTriedInOrderAndLinksAreFollowed) {
  const stdfs::path d = dir("d");
  touch(d / "libayatana-appindicator3.so");
  touch(d / "libappindicator3.so.1");
  // The versioned name of the second library is tried before the unversioned name of the first.
  EXPECT_EQ(find_tray_library(search({d})), d / "libappindicator3.so.1");

  const stdfs::path links = dir("links");
  stdfs::create_symlink(d / "missing.so", links / "libayatana-appindicator3.so.1");  // dangling: missing
  stdfs::create_symlink(d / "libayatana-appindicator3.so", links / "libappindicator3.so");
  // The answer is the link's own path, not that of its target.
  EXPECT_EQ(find_tray_library(search({links})), links / "libappindicator3.so");
}

}  // namespace
}  // namespace ov
