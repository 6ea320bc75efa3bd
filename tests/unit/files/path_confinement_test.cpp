// Path confinement to the app data directory and the install root read from the store file on disk.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "files/path_confinement.hpp"
#include "platform/log/log.hpp"
#include "test_support/fifo.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using ov::test::write_file;

namespace stdfs = std::filesystem;

// Rows build the refusal text as this prefix, the path exactly as requested, then the tail below.
// Two kinds of request end without the tail: the empty path and a relative path with no existing
// ancestor.
constexpr const char* kOutside = "Chemin hors des dossiers autorisés du launcher: ";
constexpr const char* kOutsideTail =
    ". Le chemin doit être dans le répertoire du launcher ou le dossier d'installation choisi.";
// Marks a row whose store file is to be a directory, so the name exists but cannot be read as a
// file. It is matched by its text, so no row may use the same text as real store content.
constexpr const char* kFolder = "(a folder)";
// Expected both for a root written as "/" and for one that reaches "/" through a link, so the
// check has to look at the resolved path.
constexpr const char* kRootWarning =
    "installRoot persisté = racine du système (/) — ignoré comme racine de confinement (sécu F4).";

// dump() adds the quotes and escapes control characters, which lets a row use a root with a
// newline or tab in it. Placeholders pass through unchanged and are expanded later in the finished
// JSON, so the scratch path must hold nothing that JSON would need escaped.
std::string store_with_root(const std::string& root) {
  return R"({"settings":{"general":{"installRoot":)" + nlohmann::json(root).dump() + "}}}";
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // expanded again. `from` must not be empty, or the loop would match at each position and never
  // end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// tmp/
//   data/fr.falkrest.ombrel-vale/     the app data directory ({app})
//     modpacks/escape -> tmp/outside
//     cache/dangling -> tmp/outside/nowhere
//   games/ games2/ outside/
//   to-root -> /
struct Confinement : ::testing::Test {
  // Declaration order matters: tmp is built from dir, and ctx and app from tmp.
  ov::test::TempDir dir;
  // Results are compared as text with resolved paths. Without canonical(), a temp folder reached
  // through a link would make each expected path differ from the answer.
  stdfs::path tmp = stdfs::canonical(dir.path());
  ov::Context ctx{ov::build_settings(), {.data_dir = tmp / "data"}};
  stdfs::path app = tmp / "data" / ov::build_settings().identifier;

  void SetUp() override {
    // The identifier is spelled out here but taken from the build settings in `app`. Both must
    // name the same folder, or the links below would have no parent to go in.
    for (const char* d : {"data/fr.falkrest.ombrel-vale/modpacks", "data/fr.falkrest.ombrel-vale/cache",
                          "games", "games2", "outside"}) {
      stdfs::create_directories(tmp / d);
    }
    stdfs::create_symlink(tmp / "outside", app / "modpacks/escape");
    // "outside" exists but "nowhere" is never made, so this link has a target that cannot be
    // resolved to an existing file.
    stdfs::create_symlink(tmp / "outside/nowhere", app / "cache/dangling");
    stdfs::create_symlink("/", tmp / "to-root");
  }

  // Applied to the store text, the requested path and the expected text alike, so one table fits
  // whatever scratch folder the run gets.
  std::string expand(const std::string& s) const {
    return replace_all(replace_all(s, "{app}", app.string()), "{tmp}", tmp.string());
  }
};

TEST_F(Confinement, ResolvesOrRefusesEachPath) {
  struct Case {
    const char* name;
    // nullopt means that no store file is written at all, which differs from a store with broken
    // content: the backup is consulted in the first case and not in the second.
    std::optional<std::string> store;  // the store file ({tmp} and {app} expanded), or kFolder
    std::string path;
    bool must_exist;
    std::string want;  // a path, or an error text when it does not begin with "/"
    std::optional<std::string> backup = std::nullopt;
    bool warns = false;
  };
  const std::string games_root = store_with_root("{tmp}/games");
  const std::string outside_games = kOutside + std::string("{tmp}/games/x") + kOutsideTail;
  // "games2" starts with the text of the root "games", so roots have to be compared by whole
  // components. "{tmp}/games//new/./inst/" must come back as "{tmp}/games/new/inst". The NUL rows
  // pass explicit lengths, 17 and 13 bytes, because a plain literal would end at the NUL; the ".."
  // behind the NUL must still be noticed.
  const std::vector<Case> cases = {
      {"app data folder", std::nullopt, "{app}/modpacks", true, "{app}/modpacks"},
      {"app data itself, trailing slash", std::nullopt, "{app}/", true, "{app}"},
      {"a new file at the app data top", std::nullopt, "{app}/new.txt", false, "{app}/new.txt"},
      {"dot-dot that would stay inside", std::nullopt, "{app}/modpacks/../cache", false,
       "Chemin refusé (remontée '..' interdite): {app}/modpacks/../cache"},
      {"link escaping the roots", std::nullopt, "{app}/modpacks/escape", true,
       kOutside + std::string("{app}/modpacks/escape") + kOutsideTail},
      {"missing tail below a link escaping", std::nullopt, "{app}/modpacks/escape/new", false,
       kOutside + std::string("{app}/modpacks/escape/new") + kOutsideTail},
      {"dangling link", std::nullopt, "{app}/cache/dangling", false,
       kOutside + std::string("{app}/cache/dangling") + kOutsideTail},
      {"below a dangling link", std::nullopt, "{app}/cache/dangling/sub", false,
       kOutside + std::string("{app}/cache/dangling/sub") + kOutsideTail},
      {"no install root", std::nullopt, "{tmp}/games/x", false, outside_games},
      {"install root itself", games_root, "{tmp}/games", true, "{tmp}/games"},
      {"missing tail under the install root", games_root, "{tmp}/games//new/./inst/", false,
       "{tmp}/games/new/inst"},
      {"prefix collision", games_root, "{tmp}/games2", true,
       kOutside + std::string("{tmp}/games2") + kOutsideTail},
      {"must exist", games_root, "{tmp}/games/new", true, "Le chemin n'existe pas: {tmp}/games/new"},
      {"install root with white space", store_with_root(" \u00a0{tmp}/games\n"), "{tmp}/games/x", false,
       "{tmp}/games/x"},
      {"install root of white space", store_with_root(" \t "), "{tmp}/games/x", false, outside_games},
      {"install root missing", store_with_root("{tmp}/nope"), "{tmp}/games/x", false, outside_games},
      {"install root of /", store_with_root("/"), "{tmp}/games/x", false, outside_games, std::nullopt, true},
      {"install root linked to /", store_with_root("{tmp}/to-root"), "{tmp}/games/x", false, outside_games,
       std::nullopt, true},
      {"install root equal to the app data", store_with_root("{app}"), "{app}/cache", true, "{app}/cache"},
      {"store not JSON", "{", "{tmp}/games/x", false, outside_games},
      {"settings not an object", R"({"settings": "x"})", "{tmp}/games/x", false, outside_games},
      {"general not an object", R"({"settings": {"general": []}})", "{tmp}/games/x", false, outside_games},
      {"install root not a string", R"({"settings": {"general": {"installRoot": 1}}})", "{tmp}/games/x",
       false, outside_games},
      {"store missing, backup holds the root", std::nullopt, "{tmp}/games/x", false, "{tmp}/games/x",
       games_root},
      {"store broken, backup not used", "{", "{tmp}/games/x", false, outside_games, games_root},
      {"store unreadable, backup not used", kFolder, "{tmp}/games/x", false, outside_games, games_root},
      {"empty path, must exist", std::nullopt, "", true, "Le chemin n'existe pas: "},
      {"empty path", std::nullopt, "", false, kOutside},
      {"relative path without an existing ancestor", std::nullopt, "no-such-folder/x", false,
       kOutside + std::string("no-such-folder/x")},
      {"NUL byte", std::nullopt, std::string("{app}/cache\0/../x", 17), false,
       "Chemin refusé (remontée '..' interdite): " + std::string("{app}/cache\0/../x", 17)},
      {"NUL byte", std::nullopt, std::string("{app}/cache\0x", 13), false,
       "Chemin inaccessible: " + std::string("{app}/cache\0x", 13) + " (Invalid argument (os error 22))"},
  };
  for (const Case& c : cases) {
    // Names the row in any failure message, since the checks share the same lines.
    SCOPED_TRACE(c.name);
    // The folder is shared by all rows, so the previous row's store and backup must go first.
    // remove() also deletes an empty directory, which covers the kFolder row, and does not fail
    // when nothing is there.
    stdfs::remove(app / ov::kStoreFileName);
    stdfs::remove(app / ov::kStoreBackupFileName);
    if (c.store == kFolder) {
      stdfs::create_directory(app / ov::kStoreFileName);
    } else if (c.store) {
      write_file(app / ov::kStoreFileName, expand(*c.store));
    }
    if (c.backup) write_file(app / ov::kStoreBackupFileName, expand(*c.backup));

    // Created for each row before the call, so a warning is counted for the row that caused it.
    ov::log::Capture capture;
    const auto got = ov::resolve_allowed_path(ctx, expand(c.path), c.must_exist);
    const std::string want = expand(c.want);
    // The first character picks the branch, so `want` has to be expanded first: "{app}/cache"
    // starts with "{" until then, while the error texts start with a letter.
    if (!want.empty() && want[0] == '/') {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->string(), want);
    } else {
      ASSERT_FALSE(got) << got->string();
      EXPECT_EQ(got.error().text(), want);
    }
    // Compared in both directions: a row that expects no warning fails if one is logged.
    EXPECT_EQ(capture.contains(ov::log::Level::Warn, kRootWarning), c.warns);
  }
}

TEST_F(Confinement, ReadsTheTrimmedInstallRoot) {
  EXPECT_EQ(ov::read_install_root(ctx), std::nullopt);
  // The ideographic space U+3000 is trimmed like ASCII white space, leaving "/srv/games". That
  // folder need not exist, as reading the root does not resolve it.
  write_file(app / ov::kStoreFileName, store_with_root("\u3000 /srv/games \t"));
  EXPECT_EQ(ov::read_install_root(ctx), "/srv/games");
  // The byte 0xff makes the text invalid UTF-8, and the answer is then the same as for a missing
  // store.
  write_file(app / ov::kStoreFileName, "\xff{}");
  EXPECT_EQ(ov::read_install_root(ctx), std::nullopt);
}

// Opening a FIFO for reading normally blocks until a writer appears, so a plain open of the store
// would hang the call. App data paths must still resolve, since they do not depend on the install
// root.
TEST_F(Confinement, FifoAtTheStoreFileIsAnsweredAtOnce) {
  // A FIFO at the store file holds no install root.
  ov::test::Fifo at_store(app / "ombrel-vale-launcher.json");
  EXPECT_EQ(ov::resolve_allowed_path(ctx, (app / "cache").string(), true), app / "cache");
  EXPECT_FALSE(at_store.rescued());
}

TEST(ConfinementSetUp, DotDotCreatesNothingAndAnUncreatableAppDirFailsWithTheSystemText) {
  ov::test::TempDir dir;
  ov::Context ctx{ov::build_settings(), {.data_dir = dir.path() / "data"}};
  // The ".." refusal has to come before the app folders are created; the missing data folder
  // afterwards shows that order.
  const auto refused = ov::resolve_allowed_path(ctx, "../x", false);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(stdfs::exists(dir.path() / "data"));

  // Here the request is refused too, but only after the set-up step has run, so the standard
  // subfolders exist although the call failed.
  const auto made = ov::resolve_allowed_path(ctx, (dir.path() / "data").string(), false);
  ASSERT_FALSE(made);  // the per-user data directory is not a root, only the app data directory inside it
  for (const char* folder : {"java", "modpacks", "profiles", "cache", "logs"}) {
    EXPECT_TRUE(stdfs::is_directory(dir.path() / "data" / ov::build_settings().identifier / folder))
        << folder;
  }

  write_file(dir.path() / "file", "");
  // The data directory is a regular file, so no folder can be made below it. The system text comes
  // back instead of the refusal for "/tmp", which shows that set-up fails before the path is
  // judged.
  ov::Context blocked{ov::build_settings(), {.data_dir = dir.path() / "file"}};
  const auto failed = ov::resolve_allowed_path(blocked, "/tmp", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Not a directory (os error 20)");
}

}  // namespace
