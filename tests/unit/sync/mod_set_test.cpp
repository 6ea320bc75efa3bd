// The mod set of the performance profiles on fixture game folders, asserting the whole tree after each call.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "files/file_hash.hpp"
#include "platform/log/log.hpp"
#include "sync/mod_set.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using ov::ManifestFile;
using ov::PerformanceProfile;
using Tree = std::map<std::string, std::string>;

// These are the bytes put into the test jar, not its name. The constants below build on each
// other, which works because those of one source file are initialised from top to bottom.
const std::string kJar = "distant horizons 2.3";
const std::string kDh = "DistantHorizons-2.3.jar";
const std::string kActive = "mods/" + kDh;
const std::string kParked = ".ombrel-performance-profile/disabled-mods/" + kDh;
// Ends in a slash, so a test appends the stamp and the file name directly.
const std::string kRejected = ".ombrel-performance-profile/rejected-mods/";

// Goes through a real file because the digest comes from the same file-hashing function of the
// library that the tests can rely on for any bytes.
std::string digest_of(const std::string& bytes) {
  ov::test::TempDir d;
  ov::test::write_file(d.path() / "f", bytes);
  return *ov::sha256_file_hex(d.path() / "f");
}

// Every entry below the root: a file as its bytes, a link as "-> target", a folder as "/"; reject names have
// their 19-digit time stamp replaced by "T".
Tree tree_of(const fs::path& root) {
  Tree tree;
  // The leading slash and trailing hyphen limit the match to a stamp at the start of a name:
  // `rejected-mods/1700000000000000000-x.jar` becomes `rejected-mods/T-x.jar`.
  const std::regex stamp(R"(/\d{19}-)");
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = std::regex_replace(it->path().lexically_relative(root).string(), stamp, "/T-");
    // Links are tested first because `is_directory` and reading both follow them; a link to a jar
    // would otherwise be listed as that jar's bytes.
    if (it->is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel] = "/";
    } else {
      tree[rel] = ov::test::read_file(it->path());
    }
  }
  return tree;
}

// Folders on the way of each file, so that cases list only files.
Tree with_folders(Tree files) {
  // Works on a copy, since folders are added while `files` is being walked. For `mods/a.jar` it
  // adds `mods`, then stops at the empty parent path. A folder expected to be empty has no file to
  // imply it, so cases list it themselves with "/".
  Tree out = files;
  for (const auto& [path, value] : files) {
    fs::path p = fs::path(path).parent_path();
    for (; !p.empty(); p = p.parent_path()) out[p.string()] = "/";
  }
  return out;
}

// `dir` must stay declared before `root`, which is built from it. `files[0]` is the jar that the
// profiles move and the setups alter; `files[1]` is an ordinary mod. The game folder is created at
// once, so a case that puts no files still has a root to work on.
struct Game {
  ov::test::TempDir dir;
  fs::path root = dir.path() / "game";
  std::vector<ManifestFile> files{{kActive, digest_of(kJar), kJar.size(), "u", std::nullopt},
                                  {"mods/sodium.jar", digest_of("sodium"), 6, "u", std::nullopt}};
  Game() { fs::create_directories(root); }
  void put(const std::string& rel, const std::string& bytes) const { ov::test::write_file(root / rel, bytes); }
  ov::Status apply(PerformanceProfile profile) const { return ov::apply_mod_set(root, files, profile); }
};

TEST(ModSet, ProfilesMoveTheVerifiedJar) {
  struct Case {
    const char* name;
    PerformanceProfile profile;
    // Takes the game by mutable reference because some cases change the manifest entries as well
    // as the files.
    std::function<void(Game&)> setup;
    Tree after;
  };
  using P = PerformanceProfile;
  const std::string rejected = kRejected + "T-" + kDh;
  const Case cases[] = {
      {"lowEnd parks a matching jar", P::LowEnd, [](Game& g) { g.put(kActive, kJar); },
       {{kParked, kJar}, {"mods", "/"}}},
      {"lowEnd drops the active copy when the parked one matches", P::LowEnd,
       [](Game& g) {
         // Both copies match the digest, so one is redundant: lowEnd keeps the parked one,
         // standard the active one.
         g.put(kActive, kJar);
         g.put(kParked, kJar);
       },
       {{kParked, kJar}, {"mods", "/"}}},
      {"lowEnd rejects a parked copy that differs and parks the active one", P::LowEnd,
       [](Game& g) {
         // The parked place is taken by other bytes. They move to the rejected folder first, and
         // only then can the active jar be parked under that name.
         g.put(kActive, kJar);
         g.put(kParked, "old bytes");
       },
       {{kParked, kJar}, {rejected, "old bytes"}, {"mods", "/"}}},
      {"lowEnd rejects an active copy that differs", P::LowEnd, [](Game& g) { g.put(kActive, "tampered"); },
       {{rejected, "tampered"}, {"mods", "/"}}},
      {"lowEnd with nothing to move", P::LowEnd, [](Game&) {}, {}},
      {"standard puts the parked jar back, creating mods/", P::Standard, [](Game& g) { g.put(kParked, kJar); },
       {{kActive, kJar}, {".ombrel-performance-profile/disabled-mods", "/"}}},
      {"standard drops a parked duplicate", P::Standard,
       [](Game& g) {
         g.put(kActive, kJar);
         g.put(kParked, kJar);
       },
       {{kActive, kJar}, {".ombrel-performance-profile/disabled-mods", "/"}}},
      {"standard rejects a differing active copy and restores the parked one", P::Standard,
       [](Game& g) {
         // Here the roles are swapped: the differing active copy is moved out of the way and the
         // verified parked one takes its place.
         g.put(kActive, "tampered");
         g.put(kParked, kJar);
       },
       {{kActive, kJar}, {rejected, "tampered"}, {".ombrel-performance-profile/disabled-mods", "/"}}},
      {"standard rejects a differing parked copy and leaves mods/ alone", P::Standard,
       [](Game& g) {
         g.put(kParked, "old bytes");
         g.put("mods/sodium.jar", "sodium");
       },
       {{rejected, "old bytes"}, {"mods/sodium.jar", "sodium"}, {".ombrel-performance-profile/disabled-mods", "/"}}},
      {"upper-case digest with blanks matches", P::LowEnd,
       [](Game& g) {
         // The cast to unsigned char is needed because `toupper` is undefined for negative values.
         for (char& c : g.files[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         g.files[0].sha256 = "  " + g.files[0].sha256 + "\n";
         g.put(kActive, kJar);
       },
       {{kParked, kJar}, {"mods", "/"}}},
      {"blank digest never matches under lowEnd", P::LowEnd,
       [](Game& g) {
         // The jar has the right bytes, but without a digest nothing can confirm them, so it is
         // rejected and not parked.
         g.files[0].sha256 = " \t ";
         g.put(kActive, kJar);
       },
       {{rejected, kJar}, {"mods", "/"}}},
      {"blank digest never matches under standard", P::Standard,
       [](Game& g) {
         g.files[0].sha256 = " ";
         g.put(kParked, kJar);
       },
       {{rejected, kJar}, {".ombrel-performance-profile/disabled-mods", "/"}}},
      {"a jar for another platform is ignored and its parked copy cleared", P::LowEnd,
       [](Game& g) {
         // An entry limited to another platform manages nothing here: the active jar stays even
         // under lowEnd, and the parked copy is cleared as one that no entry claims.
         g.files[0].platforms = std::vector<std::string>{"windows-x64"};
         g.put(kActive, kJar);
         g.put(kParked, kJar);
       },
       {{kActive, kJar}, {".ombrel-performance-profile/disabled-mods", "/"}}},
      {"an active link never matches: the link itself is rejected", P::LowEnd,
       [](Game& g) {
         // The link leads to the right bytes and is still refused. The link itself moves to the
         // rejected folder, and the file it points to stays where it was.
         g.put("elsewhere/real.jar", kJar);
         fs::create_directories(g.root / "mods");
         fs::create_symlink(g.root / "elsewhere/real.jar", g.root / kActive);
       },
       {{"elsewhere/real.jar", kJar}, {rejected, "-> (game)/elsewhere/real.jar"}, {"mods", "/"}}},
      {"an older parked version is cleared, the current kept", P::LowEnd,
       [](Game& g) {
         g.put(kParked, kJar);
         // Only the name for the current version is kept among the parked jars. The expected tree
         // has no `mods`, so lowEnd must not create that folder.
         g.put(".ombrel-performance-profile/disabled-mods/DistantHorizons-2.2.jar", "older");
       },
       {{kParked, kJar}}},
      {"no managed mod clears every parked entry", P::Standard,
       [](Game& g) {
         // Removing the first entry leaves only sodium, so no parked jar belongs to a managed mod
         // any more, not even one with the right bytes.
         g.files.erase(g.files.begin());
         g.put(kParked, kJar);
       },
       {{".ombrel-performance-profile/disabled-mods", "/"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game g;
    c.setup(g);
    const auto result = g.apply(c.profile);
    ASSERT_TRUE(result) << result.error().text();
    Tree actual = tree_of(g.root);
    for (auto& [path, value] : actual) {
      // Link targets are absolute and contain the temporary path. Skipping the 3 characters of "->
      // " plus the length of the root leaves `/elsewhere/real.jar`, the same on each run.
      if (value.starts_with("-> ")) value = "-> (game)" + value.substr(3 + g.root.string().size());
    }
    EXPECT_EQ(actual, with_folders(c.after));
  }
}

TEST(ModSet, CleanupFailuresWarnAndRejectFoldersKeepTheirEightGreatestNames) {
  Game g;
  const fs::path disabled = g.root / ".ombrel-performance-profile/disabled-mods";
  // A folder among the parked jars is the entry whose removal fails; the call must still succeed
  // and leave it in place.
  fs::create_directories(disabled / "subfolder");
  const fs::path mods = g.root / ".ombrel-performance-profile/rejected-mods";
  const fs::path snaps = g.root / ".ombrel-performance-profile/rejected-snapshots";
  // Exactly eight names, 10 to 17, so none may go. The snapshots below have eleven, 10 to 20, and
  // lose the three smallest. All have two digits, so text order and number order agree.
  for (int i = 10; i < 18; ++i) g.put(".ombrel-performance-profile/rejected-mods/" + std::to_string(i), "m");
  for (int i = 10; i < 21; ++i) g.put(".ombrel-performance-profile/rejected-snapshots/" + std::to_string(i), "s");

  // Has to exist before the call below, or the warning would not be captured.
  ov::log::Capture capture;
  ASSERT_TRUE(g.apply(PerformanceProfile::Standard));
  EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Cache de mod obsolète non supprimé (" +
                                                         (disabled / "subfolder").string() + "): "));
  EXPECT_TRUE(fs::is_directory(disabled / "subfolder"));
  auto names = [](const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before comparing.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(mods), (std::vector<std::string>{"10", "11", "12", "13", "14", "15", "16", "17"}));
  EXPECT_EQ(names(snaps), (std::vector<std::string>{"13", "14", "15", "16", "17", "18", "19", "20"}));
}

TEST(ModSet, QuarantineNamesCarryANanosecondStamp) {
  Game g;
  g.put("mods/x.jar", "x");
  ASSERT_TRUE(ov::quarantine_rejected_mod(g.root, g.root / "mods/x.jar"));
  // A file that is already absent counts as success.
  ASSERT_TRUE(ov::quarantine_rejected_mod(g.root, g.root / "mods/absent.jar"));
  const auto entries = fs::directory_iterator(g.root / ".ombrel-performance-profile/rejected-mods");
  const std::string name = entries->path().filename().string();
  // A count of nanoseconds since the epoch has 19 digits: 1700000000 seconds is
  // 1700000000000000000. The original name follows after the hyphen.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{19}-x\.jar)"))) << name;
}

// Its presence tells the test that it is the re-run child; its value is the parent's temporary
// folder.
constexpr const char* kUnprivilegedDir = "OV_MOD_SET_DIR";

// As an unprivileged user: `mods/` read-only, so parking fails at the rename; the clean-up steps do not run.
void read_only_mods_body(const fs::path& root, const std::vector<ManifestFile>& files) {
  const auto result = ov::apply_mod_set(root, files, PerformanceProfile::LowEnd);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(root / kActive));
  // A successful run would have cleared this older version, so its survival shows that the
  // clean-up was not reached.
  EXPECT_TRUE(fs::exists(root / ".ombrel-performance-profile/disabled-mods/DistantHorizons-2.1.jar"));
}

// Runs in one of three ways: as the child, on the folder the parent prepared; directly, when the
// user isn't root; or as root, which prepares the folder and starts the test again as `nobody`,
// because root isn't held back by the folder's mode.
TEST(ModSet, ARefusedRenameReturnsItsTextAndSkipsTheCleanUp) {
  Game g;
  // The child's own `Game` serves only for its manifest entries, which equal the parent's because
  // they come from the same constants.
  if (const char* dir = std::getenv(kUnprivilegedDir)) {
    read_only_mods_body(fs::path(dir) / "game", g.files);
    return;
  }
  g.put(kActive, kJar);
  g.put(".ombrel-performance-profile/disabled-mods/DistantHorizons-2.1.jar", "obsolete");
  // Moving a file out of a folder needs write permission on that folder. This has to come after
  // the jar is put there.
  ASSERT_EQ(::chmod((g.root / "mods").c_str(), 0555), 0);
  if (::geteuid() != 0) {
    read_only_mods_body(g.root, g.files);
    return;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no account nobody";
  // `nobody` must be able to pass through the temporary folder to reach the game below it.
  ASSERT_EQ(::chmod(g.dir.path().c_str(), 0755), 0);
  // Ownership goes to `nobody` so that the read-only `mods` is the only obstacle left. `lchown`
  // changes an entry itself, never a link's target, and the walk doesn't include the root, which
  // is handled separately below.
  for (const auto& e : fs::recursive_directory_iterator(g.root))
    ASSERT_EQ(::lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chown(g.root.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // The name must match this test's suite and name, or the child would not run it.
  const auto run = ov::test::rerun_as_nobody("ModSet.ARefusedRenameReturnsItsTextAndSkipsTheCleanUp",
                                             kUnprivilegedDir, g.dir.path().string());
  if (!run) GTEST_SKIP() << "runuser is not available";
  EXPECT_TRUE(run->passed()) << run->output;
}

}  // namespace
