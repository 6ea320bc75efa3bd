// The modpack installs a support report sums up: discovery in both roots, file counts, redacted copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/modpack_state.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using ov::support::collect_modpack_state;
using ov::support::component_text;
using ov::support::tree_file_stats;
using ov::test::read_file;
using ov::test::ScopedEnv;
using ov::test::write_file;

// Only direct children are listed, folders included. Returning a set makes comparisons independent
// of the order in which the directory yields entries.
std::set<std::string> names_in(const stdfs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Sizes summed the way `find -type f` sees the tree.
ov::support::FileStats find_stats(const stdfs::path& dir) {
  ov::support::FileStats stats;
  // Not following links, `-type f` skips mods/link.jar and the pipe. The single quotes allow
  // spaces in the path, but a quote inside it would end the argument early.
  std::string cmd = "find '" + dir.string() + "' -type f -printf '%s\\n'";
  FILE* p = ::popen(cmd.c_str(), "r");
  unsigned long long size = 0;
  // fscanf skips the line breaks between sizes and stops at end of output, so an empty tree gives
  // zero files and zero bytes.
  while (std::fscanf(p, "%llu", &size) == 1) {
    ++stats.files;
    stats.bytes += size;
  }
  ::pclose(p);
  return stats;
}

// tmp/app/modpacks/               first root
//   alpha/1.4.0/                  install (depth 2 under the app data root)
//   solo/ (.ombrel-manifest.json) install at depth 1; solo/inner/current is never looked at
//   deep/a/current                deep/a is the install (depth 2); its current is never looked at
//   link -> tmp/elsewhere         a link is never followed
// tmp/games/                      install root
//   current/                      install, single name part
//   Pack Two/current/             install, its .ombrel-manifest.json is a folder
//   other/1.0/                    dropped: neither current nor a local manifest
//   linked/ (.ombrel-manifest.json -> tmp/real.json)
struct ModpackState : ::testing::Test {
  ov::test::TempDir dir;
  // Members are initialised in declaration order, so dir must stay first and the paths built on
  // tmp after it. Resolving links here gives every later path the same real prefix.
  stdfs::path tmp = stdfs::canonical(dir.path());
  stdfs::path app = tmp / "app";
  stdfs::path games = tmp / "games";
  stdfs::path staging = tmp / "staging";
  ScopedEnv profile{"USERPROFILE", nullptr};
  ScopedEnv home{"HOME", "/nonexistent-home"};
  // Prefixes the tests expect to see replaced by <OMBREL_PATH>. The entry is app/modpacks rather
  // than app, hence <OMBREL_PATH>/alpha/1.4.0 with no modpacks part.
  std::vector<stdfs::path> paths{app / "modpacks", games};

  void SetUp() override {
    const stdfs::path alpha = app / "modpacks/alpha/1.4.0";
    // The two jars hold 3 + 5 = 8 bytes and the asset 7, the figures expected later for mods and
    // assetObjects.
    write_file(alpha / "mods/a.jar", "abc");
    write_file(alpha / "mods/sub/b.jar", "12345");
    write_file(alpha / "assets/objects/ab/x", "1234567");
    write_file(alpha / "manifest.json", R"({"token": "abc"})");
    // Only the first two names are expected as copies: prefix and suffix match by case, and the
    // digits may be absent. The text holds the install path so that the copy shows path redaction.
    for (const char* name : {"hs_err_pid4242.log", "hs_err_pid.log", "HS_ERR_PID1.log", "hs_err_pid1.LOG"}) {
      write_file(alpha / name, std::string("crash at ") + alpha.string());
    }
    // crash-2024.txt and the bare .txt are expected as copies. x.LOG fails on case, and a.log.gz
    // because .log is not at its end.
    for (const char* name : {"crash-2024.txt", ".txt", "x.LOG", "a.log.gz"}) {
      write_file(alpha / "crash-reports" / name, "password=hunter2\n");
    }
    // Neither the link nor the pipe is a regular file, so mods stays at two files. Opening the
    // pipe for reading would block, as nothing writes to it.
    stdfs::create_symlink(alpha / "mods/a.jar", alpha / "mods/link.jar");
    ::mkfifo((alpha / "mods/pipe").c_str(), 0600);

    write_file(app / "modpacks/solo/.ombrel-manifest.json", "password=hunter2");
    stdfs::create_directories(app / "modpacks/solo/inner/current");
    stdfs::create_directories(app / "modpacks/deep/a/current");
    write_file(tmp / "elsewhere/current/.ombrel-manifest.json", "{}");
    // Behind the link lies a folder that would pass as an install, so following it would add an
    // entry to packs.
    stdfs::create_directory_symlink(tmp / "elsewhere", app / "modpacks/link");

    stdfs::create_directories(games / "current");
    stdfs::create_directories(games / "Pack Two/current/.ombrel-manifest.json");
    stdfs::create_directories(games / "other/1.0");
    write_file(tmp / "real.json", "{\"secret\": \"s3\"}");
    stdfs::create_directories(games / "linked");
    stdfs::create_symlink(tmp / "real.json", games / "linked/.ombrel-manifest.json");
    stdfs::create_directories(staging);
  }

  // Collects into staging and returns the parsed summary; a second call in the same test replaces
  // the summary of the first. EXPECT is used because the ASSERT macros need a function returning
  // void.
  nlohmann::json run(const std::optional<stdfs::path>& root) {
    EXPECT_TRUE(collect_modpack_state(app, root, staging, paths).summary);
    const std::string text = read_file(staging / "modpack-state.json");
    // nlohmann::json keeps object keys sorted, so dumping the parsed value again gives one
    // canonical text, and the byte comparison catches wrong key order, indentation or a trailing
    // line break.
    nlohmann::json parsed = nlohmann::json::parse(text);
    // Keys ascending at every depth, two-space layout, no final line break.
    EXPECT_EQ(parsed.dump(2), text);
    return parsed;
  }
};

TEST_F(ModpackState, FindsInstallsInBothRootsAndCopiesTheirFilesRedacted) {
  const nlohmann::json state = run(games);
  EXPECT_EQ(state["arch"], "x86_64");
  EXPECT_EQ(state["platform"], "linux");
  EXPECT_EQ(state["launcherVersion"], "2.0.31");
  EXPECT_EQ(state["roots"], nlohmann::json::parse(R"([
    {"exists": true, "path": "<OMBREL_PATH>", "source": "app-data"},
    {"exists": true, "path": "<OMBREL_PATH>", "source": "custom"}])"));

  std::vector<std::vector<std::string>> seen;
  for (const auto& pack : state["packs"]) {
    seen.push_back({pack["source"], pack["relativePath"], pack["slug"], pack["version"]});
  }
  // Order matters: source first, then relative path by bytes, so "Pack Two" precedes "current"
  // because capitals sort lower. A two-part path splits into slug and version; a single part
  // becomes the version under the slug "global". Only the slug has its space replaced. The indices
  // 0, 3 and 5 used below rely on this order.
  const std::vector<std::vector<std::string>> want = {
      {"app-data", "alpha/1.4.0", "alpha", "1.4.0"},
      {"app-data", "deep/a", "deep", "a"},  // any folder two levels down, under the app data root
      {"app-data", "solo", "global", "solo"},
      {"custom", "Pack Two/current", "Pack_Two", "current"},
      {"custom", "current", "global", "current"},
      {"custom", "linked", "global", "linked"},
  };
  EXPECT_EQ(seen, want);

  const nlohmann::json& alpha = state["packs"][0];
  EXPECT_EQ(alpha["path"], "<OMBREL_PATH>/alpha/1.4.0");
  EXPECT_EQ(alpha["mods"], nlohmann::json::parse(R"({"bytes": 8, "files": 2})"));
  EXPECT_EQ(alpha["assetObjects"], nlohmann::json::parse(R"({"bytes": 7, "files": 1})"));
  // The total is 12 files: 2 jars, 1 asset, 1 manifest, 4 hs_err names and 4 crash-reports names.
  // Its bytes vary with the length of the temporary path written into the hs_err files, so find
  // supplies them.
  const auto found = find_stats(app / "modpacks/alpha/1.4.0");
  EXPECT_EQ(alpha["total"]["files"], found.files);
  EXPECT_EQ(alpha["total"]["bytes"], found.bytes);
  EXPECT_EQ(alpha["hasManifestJson"], true);
  EXPECT_EQ(alpha["hasLocalInstallManifest"], false);
  EXPECT_EQ(state["packs"][3]["hasLocalInstallManifest"], true);  // a folder by that name
  EXPECT_EQ(state["packs"][5]["hasLocalInstallManifest"], true);  // a link to a file

  const std::string a = "modpack-app-data-alpha-1.4.0";
  // Comparing the whole set also proves what is left out: the names with the wrong case or ending,
  // and the manifest of Pack Two, which is a folder. Crash reports get "-crash-" before their own
  // name, hence the doubled word. The solo copy carries no "global".
  const std::set<std::string> want_files = {
      "modpack-state.json",
      a + "-manifest.json",
      a + "-hs_err_pid4242.log",
      a + "-hs_err_pid.log",
      a + "-crash-crash-2024.txt",
      a + "-crash-.txt",
      "modpack-app-data-solo-local-install.json",
  };
  EXPECT_EQ(names_in(staging), want_files);
  EXPECT_EQ(read_file(staging / (a + "-crash-crash-2024.txt")), "password=<REDACTED>\n");
  EXPECT_EQ(read_file(staging / (a + "-hs_err_pid.log")), "crash at <OMBREL_PATH>/alpha/1.4.0");
  EXPECT_EQ(read_file(staging / (a + "-manifest.json")), R"({"token": "<REDACTED>"})");
  // The linked manifest counts as present, but its target, outside the install, is never copied.
  EXPECT_FALSE(stdfs::exists(staging / "modpack-custom-linked-local-install.json"));
}

TEST_F(ModpackState, InstallRootTakenOnlyWhenItDiffersAndHasAParent) {
  struct Case {
    const char* name;
    std::optional<stdfs::path> root;
    std::size_t roots;
  };
  // The second and third cases spell the app data root differently and must not list it twice. A
  // root that is merely missing is still listed, with exists set to false.
  const Case cases[] = {
      {"none", std::nullopt, 1},
      {"the modpacks folder with a trailing slash", stdfs::path(app.string() + "/modpacks/"), 1},
      {"the modpacks folder with an inner dot", app / "." / "modpacks", 1},
      {"the file-system root", stdfs::path("/"), 1},
      {"an empty path", stdfs::path(), 1},
      {"a missing folder", tmp / "missing", 2},
  };
  for (const Case& c : cases) {
    const nlohmann::json state = run(c.root);
    EXPECT_EQ(state["roots"].size(), c.roots) << c.name;
    if (c.roots == 2) {
      EXPECT_EQ(state["roots"][1]["exists"], false) << c.name;
    }
  }
}

TEST_F(ModpackState, NoInstallAnywhere) {
  stdfs::remove_all(app / "modpacks");
  const nlohmann::json state = run(std::nullopt);
  EXPECT_EQ(state["roots"], nlohmann::json::parse(R"([{"exists": false, "path": "<OMBREL_PATH>", "source": "app-data"}])"));
  // The raw text is searched to show that packs is written as an empty array, not as null or left
  // out.
  EXPECT_NE(read_file(staging / "modpack-state.json").find("\"packs\": []"), std::string::npos);
}

TEST_F(ModpackState, FailedSummaryWriteKeepsTheCopies) {
  // A folder occupying the summary's path makes the write fail whatever the user's permissions,
  // root included.
  stdfs::create_directories(staging / "modpack-state.json");
  auto result = collect_modpack_state(app, std::nullopt, staging, paths).summary;
  ASSERT_FALSE(result);
  // rfind with position 0 tests for a prefix; the reason after the colon is left unchecked.
  EXPECT_EQ(result.error().text().rfind("Ecriture " + (staging / "modpack-state.json").string() + ": ", 0), 0u);
  EXPECT_TRUE(stdfs::exists(staging / "modpack-app-data-alpha-1.4.0-manifest.json"));
}

// crash-reports is exchanged for a link to an outside folder, back and forth, while reports are collected:
// whatever the listing met, every copy holds a file of the install.
TEST_F(ModpackState, AFolderSwappedForALinkDuringCollectionNeverYieldsOutsideFiles) {
  const stdfs::path install = app / "modpacks/alpha/1.4.0";
  const stdfs::path reports = install / "crash-reports";
  const stdfs::path link = install / "crash-reports-link";
  // Both folders hold the same file names, so a name listed in one can be opened in the other
  // after a swap. Only the content tells which side a copy came from.
  for (int i = 0; i < 50; ++i) {
    const std::string name = "crash-" + std::to_string(i) + ".txt";
    write_file(reports / name, "inside\n");
    write_file(tmp / "outside" / name, "outside\n");
  }
  stdfs::create_directory_symlink(tmp / "outside", link);

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // RENAME_EXCHANGE swaps the two names atomically, so crash-reports exists at every moment, as
    // either the folder or the link. The iteration limit ends the thread even if done is never
    // set.
    for (int i = 0; i < 2'000'000 && !done.load(); ++i) {
      ::renameat2(AT_FDCWD, reports.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
  });
  std::size_t copied = 0;
  // At least 50 rounds run, then more, up to 200, only while nothing has been copied. A first copy
  // in round 60 ends the loop after that round.
  for (int round = 0; round < 200 && (round < 50 || copied == 0); ++round) {
    for (const auto& e : stdfs::directory_iterator(staging)) stdfs::remove(e.path());
    ASSERT_TRUE(collect_modpack_state(app, std::nullopt, staging, paths).summary);
    for (const auto& e : stdfs::directory_iterator(staging)) {
      if (e.path().filename().native().find("-crash-crash-") == std::string::npos) continue;
      EXPECT_EQ(read_file(e.path()).find("outside"), std::string::npos) << e.path();
      ++copied;
    }
  }
  done = true;
  swapper.join();
  // Without this check the test would also pass if no crash report had ever been copied.
  EXPECT_GT(copied, 0u);
}

// mods/ and assets/ of an install are links to outside folders full of files: each counts as a link, for
// nothing, in every figure, and is named with the other links met where a folder was looked for.
TEST_F(ModpackState, LinkedFoldersOfAnInstallCountForNothing) {
  const stdfs::path alpha = app / "modpacks/alpha/1.4.0";
  // Four files of 7 bytes: a followed mods link would show as 4 files and 28 bytes instead of
  // zero.
  for (int i = 0; i < 4; ++i) write_file(tmp / "outside/mods" / ("m" + std::to_string(i) + ".jar"), "outside");
  write_file(tmp / "outside/assets/objects/cd/y", "outside");
  stdfs::remove_all(alpha / "mods");
  stdfs::remove_all(alpha / "assets");
  stdfs::create_directory_symlink(tmp / "outside/mods", alpha / "mods");
  stdfs::create_directory_symlink(tmp / "outside/assets", alpha / "assets");
  stdfs::create_directory_symlink(tmp / "outside/mods", games / "current/mods");
  const auto outcome = collect_modpack_state(app, games, staging, paths);
  // A set, since the order of the links is not under test. Those under the app data folder are
  // named relative to it, the one in the install root by its full path.
  const std::set<std::string> linked(outcome.linked_folders.begin(), outcome.linked_folders.end());
  EXPECT_EQ(linked, (std::set<std::string>{"modpacks/alpha/1.4.0/assets", "modpacks/alpha/1.4.0/mods",
                                           "modpacks/link", (games / "current/mods").string()}));
  const nlohmann::json state = run(std::nullopt);
  const nlohmann::json& pack = state["packs"][0];
  // An ASSERT, because the figures below mean nothing if the first pack is another install.
  ASSERT_EQ(pack["relativePath"], "alpha/1.4.0");
  EXPECT_EQ(pack["mods"], nlohmann::json::parse(R"({"bytes": 0, "files": 0})"));
  EXPECT_EQ(pack["assetObjects"], nlohmann::json::parse(R"({"bytes": 0, "files": 0})"));
  const auto found = find_stats(alpha);  // find does not follow links either
  EXPECT_EQ(pack["total"]["files"], found.files);
  EXPECT_EQ(pack["total"]["bytes"], found.bytes);
}

TEST(ModpackStateText, ComponentText) {
  EXPECT_EQ(component_text("Pack Two"), "Pack_Two");
  EXPECT_EQ(component_text("a\\b/c"), "a_b_c");
  // The valid two-byte character is kept, while the lone 0xFF, which is never valid UTF-8, becomes
  // the three bytes of U+FFFD.
  EXPECT_EQ(component_text("caf\xC3\xA9\xFF"), "caf\xC3\xA9\xEF\xBF\xBD");
  EXPECT_EQ(component_text(".."), "..");
}

// A missing folder gives zero counts rather than an error, the same result as an empty one.
TEST(ModpackStateText, TreeStatsOfAMissingFolder) {
  const auto stats = tree_file_stats("/nonexistent/ov-missing");
  EXPECT_EQ(stats.files, 0u);
  EXPECT_EQ(stats.bytes, 0u);
}

}  // namespace
