// The game's options file: the lang line, the backup stand-in, and the search for the newest one under
// modpacks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "launch/game_options/game_options.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using ov::test::write_file;

namespace stdfs = std::filesystem;
using Lang = std::optional<std::string>;

// Sets the modification time of the file itself (never of a link).
void set_mtime(const stdfs::path& p, time_t sec, long nsec = 0) {
  // The array holds the access time first and the modification time second; both get the same
  // value, so only the second matters to the search.
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  // With AT_SYMLINK_NOFOLLOW a path that names a link changes the link's own times and leaves its
  // target alone, so callers pass the target path when the target's time is meant. A failed ASSERT
  // returns from this helper only; the calling test runs on.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Unwraps the result so that tests compare plain values. An error is recorded as a failure and
// answered with a text no case expects, instead of dereferencing a result that holds no value.
Lang detect(const ov::Context& ctx, const std::optional<std::string>& game_dir) {
  auto got = ov::detect_game_language(ctx, game_dir);
  if (!got) {
    ADD_FAILURE() << got.error().text();
    return "(error)";
  }
  return *got;
}

TEST(ParseOptionsLang, TakesTheFirstAcceptedLangLine) {
  struct Case {
    const char* name;
    std::string text;
    Lang want;
  };
  // A value passes when it consists of lower-case letters, digits and underscores and is short
  // enough; 13 letters are refused. A refused line does not end the scan: in the four-line case
  // EN_US and the empty value are passed over, pt_br is taken and es_es is never reached. Invalid
  // UTF-8 on another line voids the whole file, even with a valid lang line before it.
  const std::vector<Case> cases = {
      {"plain", "lang:en_us", "en_us"},
      {"among other lines", "version:3700\nlang:ja_jp\nfov:0.5\n", "ja_jp"},
      {"spaces around the value", "lang:  fr_fr \t", "fr_fr"},
      {"crlf", "lang:de_de\r\nfov:1\r\n", "de_de"},
      {"digits", "lang:1_2", "1_2"},
      {"12 bytes", "lang:abcdefgh_12", "abcdefgh_12"},
      {"13 bytes", "lang:abcdefghijklm", std::nullopt},
      {"leading space", " lang:en_us", std::nullopt},
      {"capital L", "Lang:en_us", std::nullopt},
      {"upper case value", "lang:EN_US", std::nullopt},
      {"hyphen", "lang:en-us", std::nullopt},
      {"empty value", "lang:", std::nullopt},
      {"non-ASCII letter", "lang:fr_\xc3\xa9", std::nullopt},
      {"space inside", "lang:en us", std::nullopt},
      {"refused line then a valid one", "lang:EN_US\nlang:\nlang:pt_br\nlang:es_es", "pt_br"},
      {"invalid UTF-8 elsewhere", "lang:en_us\nname:\xff\n", std::nullopt},
      {"no lang line", "fov:0.5\n", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  ov::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is overwritten for each case, so a parser that remembered an earlier answer
    // for this path would fail here.
    write_file(dir.path() / "options.txt", c.text);
    EXPECT_EQ(ov::parse_options_lang(dir.path() / "options.txt"), c.want);
  }
}

// The backup stands in only when following the options.txt name leads to nothing. A directory
// under that name blocks the backup, while a dangling link counts as missing.
TEST(OptionsFileIfRegular, UsesTheFileOrItsBackupWhenMissing) {
  ov::test::TempDir dir;
  const stdfs::path d = dir.path();
  write_file(d / "regular/options.txt", "lang:a");
  write_file(d / "regular/.options.txt.ombrel.bak", "lang:b");
  write_file(d / "missing/.options.txt.ombrel.bak", "lang:b");
  // A directory, not a file, takes the name options.txt here, with a usable backup beside it to
  // show that it stays unused.
  stdfs::create_directories(d / "folder/options.txt");
  write_file(d / "folder/.options.txt.ombrel.bak", "lang:b");
  stdfs::create_directories(d / "none");
  write_file(d / "target.txt", "lang:t");
  stdfs::create_directories(d / "linked");
  stdfs::create_symlink(d / "target.txt", d / "linked/options.txt");
  stdfs::create_directories(d / "dangling");
  stdfs::create_symlink(d / "nowhere.txt", d / "dangling/options.txt");
  write_file(d / "dangling/.options.txt.ombrel.bak", "lang:b");
  stdfs::create_directories(d / "backup_folder/.options.txt.ombrel.bak");

  struct Case {
    const char* folder;
    std::optional<const char*> want;  // relative to the folder
  };
  const std::vector<Case> cases = {
      {"regular", "options.txt"},
      {"missing", ".options.txt.ombrel.bak"},
      {"folder", std::nullopt},  // something else is there: the backup is not tried
      {"none", std::nullopt},
      {"linked", "options.txt"},  // links are followed
      {"dangling", ".options.txt.ombrel.bak"},
      {"backup_folder", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto got = ov::options_file_if_regular(d / c.folder / "options.txt");
    if (c.want) {
      // The path comes back as it was asked for: for "linked" that is linked/options.txt, not the
      // resolved target.txt.
      EXPECT_EQ(got, d / c.folder / *c.want);
    } else {
      // The streamed value is evaluated only when the check fails, and then got holds a path, so
      // the dereference is valid.
      EXPECT_EQ(got, std::nullopt) << *got;
    }
  }
}

// modpacks/
//   options.txt                   depth 0: never examined
//   a/options.txt                 depth 1
//   a/b/options.txt               depth 2
//   a/b/c/options.txt             depth 3
//   a/b/c/d/options.txt           depth 4: never examined
//   linked/options.txt -> outside/target.txt
//   restored/.options.txt.ombrel.bak
//   folder/options.txt/ with a backup beside it, always the newest: never used
//   via -> outside/inst           reached only through a link: not searched
struct Search : ::testing::Test {
  // Must stay the first member: the initializers below call dir.path(), and members are
  // initialized in declaration order.
  ov::test::TempDir dir;
  ov::Context ctx{ov::build_settings(), {.data_dir = dir.path()}};
  stdfs::path app = dir.path() / ov::build_settings().identifier;
  stdfs::path modpacks = app / "modpacks";
  stdfs::path outside = dir.path() / "outside";

  // Each file's lang value names its place in the tree, so the detected language tells which file
  // won.
  void SetUp() override {
    write_file(modpacks / "options.txt", "lang:d0");
    write_file(modpacks / "a/options.txt", "lang:d1");
    write_file(modpacks / "a/b/options.txt", "lang:d2");
    write_file(modpacks / "a/b/c/options.txt", "lang:d3");
    write_file(modpacks / "a/b/c/d/options.txt", "lang:d4");
    write_file(outside / "target.txt", "lang:linked");
    stdfs::create_directories(modpacks / "linked");
    stdfs::create_symlink(outside / "target.txt", modpacks / "linked/options.txt");
    write_file(modpacks / "restored/.options.txt.ombrel.bak", "lang:restored");
    stdfs::create_directories(modpacks / "folder/options.txt");
    write_file(modpacks / "folder/.options.txt.ombrel.bak", "lang:folder_bak");
    write_file(outside / "inst/options.txt", "lang:via_link");
    stdfs::create_symlink(outside / "inst", modpacks / "via");
    // Runs last because utimensat fails on a path that does not exist yet, and because writing a
    // file afterwards would replace its fixed time.
    reset_times();
  }

  void reset_times() {
    // The newest examined file is the backup in "restored" unless a case raises another.
    set_mtime(modpacks / "options.txt", 100);
    set_mtime(modpacks / "a/options.txt", 1001);
    set_mtime(modpacks / "a/b/options.txt", 1002);
    set_mtime(modpacks / "a/b/c/options.txt", 1003);
    set_mtime(modpacks / "a/b/c/d/options.txt", 100);
    // The time goes on the target, since set_mtime would stamp only the link if given
    // linked/options.txt.
    set_mtime(outside / "target.txt", 1004);
    set_mtime(modpacks / "restored/.options.txt.ombrel.bak", 1005);
    // 9000 lies above even the 5000 that a case raises a file to, so a search that accepted this
    // backup would answer folder_bak in every case.
    set_mtime(modpacks / "folder/.options.txt.ombrel.bak", 9000);
    set_mtime(outside / "inst/options.txt", 100);
  }
};

TEST_F(Search, AnswersTheNewestOptionsFileOneToThreeLevelsDown) {
  struct Case {
    std::optional<stdfs::path> raised;
    Lang want;
  };
  // The first four cases must all answer "restored" (time 1005): raising a file that the search
  // does not examine changes nothing. The others lift one examined file above 1005 and expect its
  // language.
  const std::vector<Case> cases = {
      {std::nullopt, "restored"},
      {modpacks / "options.txt", "restored"},
      {modpacks / "a/b/c/d/options.txt", "restored"},
      {outside / "inst/options.txt", "restored"},
      {modpacks / "a/options.txt", "d1"},
      {modpacks / "a/b/options.txt", "d2"},
      {modpacks / "a/b/c/options.txt", "d3"},
      {outside / "target.txt", "linked"},  // the link's target time counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raised ? c.raised->string() : "none raised");
    if (c.raised) set_mtime(*c.raised, 5000);
    EXPECT_EQ(detect(ctx, std::nullopt), c.want);
    // Undoes the raise; otherwise two files would share the time 5000 in a later case and the
    // result would depend on the order of the walk.
    reset_times();
  }
}

TEST_F(Search, EqualTimesKeepTheFirstMetAndNanosecondsDecide) {
  // Clears the tree built by SetUp so that only the two files written next compete.
  stdfs::remove_all(modpacks);
  write_file(modpacks / "a/options.txt", "lang:parent");
  write_file(modpacks / "a/b/options.txt", "lang:child");  // met after its parent folder
  set_mtime(modpacks / "a/options.txt", 2000, 500);
  set_mtime(modpacks / "a/b/options.txt", 2000, 500);
  // With equal times the parent, met first, stays the answer, so a later file must be strictly
  // newer to replace it.
  EXPECT_EQ(detect(ctx, std::nullopt), Lang("parent"));
  // One nanosecond more is enough, which a comparison in whole seconds would miss.
  set_mtime(modpacks / "a/b/options.txt", 2000, 501);
  EXPECT_EQ(detect(ctx, std::nullopt), Lang("child"));
}

TEST_F(Search, AGameFolderIsReadAloneOnceConfined) {
  struct Case {
    std::optional<std::string> game_dir;
    Lang want;
  };
  // A folder that yields nothing gives an empty answer and does not fall back to the search, which
  // would have said "restored". The ".." path is refused although it names the existing a/b. Only
  // a blank string counts as no folder given.
  const std::vector<Case> cases = {
      {(modpacks / "a/b").string(), "d2"},  // no search follows
      {(modpacks / "restored").string() + "/", "restored"},
      {(modpacks / "a/b/c/d").string(), "d4"},           // depth does not matter here
      {(modpacks / "none").string(), std::nullopt},      // missing folder
      {(outside / "inst").string(), std::nullopt},       // outside the allowed roots
      {(modpacks / "via").string(), std::nullopt},       // a link leading outside
      {(modpacks / "a/b/../b").string(), std::nullopt},  // ".."
      {(modpacks / "folder").string(), std::nullopt},
      {"  \t ", "restored"},  // blank: the search runs
      {"", "restored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game_dir.value_or("(none)"));
    EXPECT_EQ(detect(ctx, c.game_dir), c.want);
  }
}

TEST(SearchWithoutModpacks, AnswersNothing) {
  ov::test::TempDir dir;
  ov::Context ctx{ov::build_settings(), {.data_dir = dir.path()}};
  // A missing modpacks folder is an empty answer and not an error, since detect would record an
  // error as a failure.
  EXPECT_EQ(detect(ctx, std::nullopt), Lang());
}

}  // namespace
