// Launcher version comparison and the version floor file: the comparison table, floor reads and raises, and
// raises racing reads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/context.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/version_floor.hpp"
#include "updater/versions.hpp"

namespace ov::updater {
namespace {

// NotComparable is a result of its own, so callers have to decide what an unreadable version means
// instead of getting a false order.
constexpr VersionOrder L = VersionOrder::Less, E = VersionOrder::Equal, G = VersionOrder::Greater,
                       N = VersionOrder::NotComparable;

TEST(UpdateVersions, CompareTable) {
  struct Case {
    const char* a;
    const char* b;
    VersionOrder order;
  };
  // Text from the first - or + is cut off, missing parts count as zero, and parts compare as
  // numbers: 10 is above 9, and 007 equals 7. An empty part, a letter or a blank makes the whole
  // version not comparable. So does a part that doesn't fit 64 bits: 18446744073709551615 is the
  // largest that does.
  const Case cases[] = {
      {"1.2.3-beta", "1.2.3", E},
      {"1.2.3", "1.2.3-beta", E},
      {"1.2.3+build.7", "1.2.3", E},
      {"1.2.3+x-y", "1.2.3", E},
      {"1.2", "1.2.0.0", E},
      {"1.10.0", "1.9.9", G},
      {"1.9.9", "1.10.0", L},
      {"2.0.30", "2.0.31", L},
      {"v1.2", "1.2", N},
      {"1.2a", "1.2", N},
      {"1..2", "1.2", N},
      {"1.2.", "1.2", N},
      {"", "1.2", N},
      {"1.2", "", N},
      {" 1.2", "1.2", N},
      {"18446744073709551615", "18446744073709551614", G},
      {"18446744073709551616", "1", N},
      {"beta", "2.0.31", N},
      {"007.1", "7.1", E},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_update_versions(c.a, c.b), c.order) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
  ASSERT_TRUE(parse_version("18446744073709551615"));
  // The cut at the hyphen takes +7 along with it.
  EXPECT_EQ(parse_version("1.2.3-rc1+7"), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(UpdateVersions, NewerMaxAndFloorRules) {
  // When the two can't be compared, any difference counts as newer; identical text doesn't.
  EXPECT_TRUE(is_newer_version("beta", "2.0.31"));
  EXPECT_FALSE(is_newer_version("beta", "beta"));
  EXPECT_FALSE(is_newer_version("1.2.3-beta", "1.2.3"));
  EXPECT_FALSE(is_newer_version("2.0.31", "2.0.31"));
  EXPECT_TRUE(is_newer_version("2.0.32", "2.0.31"));
  EXPECT_FALSE(is_newer_version("2.0.30", "2.0.31"));

  // Both sides are trimmed first, and a blank side gives way to the other.
  EXPECT_EQ(max_version("  2.0.31 \t", ""), "2.0.31");
  EXPECT_EQ(max_version("", " 2.0.31\n"), "2.0.31");
  EXPECT_EQ(max_version("", "  "), "");
  EXPECT_EQ(max_version("2.0.31", "2.0.31-rc1"), "2.0.31");  // tie: the first
  // The arguments are swapped against the line above: on a tie the result keeps the first one's
  // suffix, so argument order matters.
  EXPECT_EQ(max_version("2.0.31-rc1", "2.0.31"), "2.0.31-rc1");
  EXPECT_EQ(max_version("junk", "2.0.31"), "junk");  // not comparable: the first
  EXPECT_EQ(max_version("2.0.30", "2.0.31"), "2.0.31");
  EXPECT_EQ(max_version("\u00a02.0.31\u2003", "1"), "2.0.31");  // Unicode white space

  const std::optional<std::string> floor = "2.0.31";
  // The floor itself is refused; a version has to be above it.
  EXPECT_FALSE(passes_version_floor("2.0.31", floor));
  EXPECT_TRUE(passes_version_floor("2.0.32", floor));
  EXPECT_FALSE(passes_version_floor("2.0.30", floor));
  // A version that can't be compared isn't held back by the floor.
  EXPECT_TRUE(passes_version_floor("nightly", floor));
  EXPECT_FALSE(passes_version_floor("1.2.3-beta", std::optional<std::string>("1.2.3")));
  EXPECT_FALSE(passes_version_floor(" 2.0.31 ", std::optional<std::string>(" 2.0.31\n")));
  EXPECT_TRUE(passes_version_floor("0.0.1", std::nullopt));
  // A blank floor is the same as none.
  EXPECT_TRUE(passes_version_floor("0.0.1", std::optional<std::string>("  ")));
}

class VersionFloor : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // The data folder is only named here, not created; dir_ must be declared first because its path
  // is used.
  Context ctx_{build_settings(), {.data_dir = dir_.path() / "data"}};
  std::filesystem::path file() const { return *version_floor_path(ctx_); }
};

TEST_F(VersionFloor, ReadsTheTrimmedTextOrNoFloor) {
  EXPECT_EQ(file(), dir_.path() / "data" / "fr.falkrest.ombrel-vale" / ".version-floor");
  EXPECT_EQ(read_version_floor(ctx_), std::nullopt);  // no file
  struct Case {
    std::string bytes;
    std::optional<std::string> floor;
  };
  // Reading checks only for valid UTF-8 and blank text, not for a version, so "garbage" comes back
  // as it is. Dealing with it is left to the comparison.
  const Case cases[] = {
      {"2.0.31\n", "2.0.31"},
      {"  2.0.40\r\n", "2.0.40"},
      {" \n\t ", std::nullopt},
      {"", std::nullopt},
      {"2.0.\xff", std::nullopt},
      {"garbage", "garbage"},
  };
  for (const Case& c : cases) {
    test::write_file(file(), c.bytes);
    EXPECT_EQ(read_version_floor(ctx_), c.floor) << c.bytes;
  }
}

TEST_F(VersionFloor, RaisesOnlyUpwardAndKeepsAnEqualFile) {
  struct Case {
    std::optional<std::string> stored;  // nothing: no file
    const char* first;
    const char* second;
    std::optional<std::string> after;  // file content afterwards; nothing: no file
  };
  // The larger of the two given versions competes with the stored floor: with 2.0.31 stored,
  // 2.0.30 and 2.0.36 give 2.0.36. The file keeps its bytes when its trimmed text equals the
  // winner, which is why the line feed survives in the fourth row.
  const Case cases[] = {
      {std::nullopt, "2.0.31", "2.0.31", "2.0.31"},           // folders made at the first raise
      {"garbage", "2.0.31", "2.0.31", "2.0.31"},              // unparsable floor replaced
      {"2.0.40", "2.0.31", "2.0.31", "2.0.40"},               // higher floor kept
      {"2.0.31\n", "2.0.31", "2.0.31", "2.0.31\n"},           // equal after trimming: not rewritten
      {"2.0.31-rc1", "2.0.31", "2.0.31", "2.0.31"},           // suffix tie: the given version wins
      {"2.0.31", "2.0.35", "2.0.31", "2.0.35"},               // the install's raise
      {"2.0.31", "2.0.30", "2.0.36", "2.0.36"},               // second over the floor, first lower
      {std::nullopt, " ", "", std::nullopt},                  // nothing to write
      {"\xff\xfe", "2.0.31", "2.0.31", "2.0.31"},             // invalid UTF-8 counts as no floor
  };
  for (const Case& c : cases) {
    // The whole folder goes, so rows without a stored floor also test that missing folders are
    // created.
    std::filesystem::remove_all(dir_.path() / "data");
    if (c.stored) test::write_file(file(), *c.stored);
    update_version_floor(ctx_, c.first, c.second);
    if (c.after) {
      EXPECT_EQ(test::read_file(file()), *c.after) << c.stored.value_or("(none)") << " " << c.first;
    } else {
      EXPECT_FALSE(test::entry_exists(file()));
    }
  }
  // With a floor of 2.0.40 an offered 2.0.35 is refused.
  test::write_file(file(), "2.0.40");
  // Had this call lowered the floor to 2.0.31, the 2.0.35 below would pass.
  update_version_floor(ctx_, "2.0.31", "2.0.31");
  EXPECT_FALSE(passes_version_floor("2.0.35", read_version_floor(ctx_)));
}

TEST_F(VersionFloor, RaisesRacingReadsNeverLoseTheFloor) {
  // A floor exists before the first reader starts, so a read without one can only mean that a
  // raise exposed a missing or half-written file.
  update_version_floor(ctx_, "1.0.0", "1.0.0");
  std::atomic<bool> lost{false};
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        if (!read_version_floor(ctx_)) lost = true;
      }
    });
  }
  std::vector<std::thread> raisers;
  for (int t = 0; t < 4; ++t) {
    // The counter t is captured by value because the loop goes on changing it while the threads
    // run.
    raisers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The four threads cover 0 to 199 without overlap, so the versions are 1.0.0 to 1.199.0
        // and arrive in mixed order.
        const std::string v = "1." + std::to_string(t * 50 + i) + ".0";
        update_version_floor(ctx_, v, "1.0.0");
      }
    });
  }
  // The raisers are joined before done is set, so the readers keep reading through all the raises;
  // without done they wouldn't end.
  for (auto& t : raisers) t.join();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(lost);
  // The highest value comes from t = 3 and i = 49: 3 * 50 + 49 = 199. A raise that compared
  // against an outdated floor could have overwritten it with a lower one.
  EXPECT_EQ(read_version_floor(ctx_), "1.199.0");
}

}  // namespace
}  // namespace ov::updater
