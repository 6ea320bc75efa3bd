// Version comparison, floor file names, and the floor raised, observed or enforced per slug.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/context.hpp"
#include "fixtures/manifest/manifest_fixtures.hpp"
#include "platform/log/log.hpp"
#include "test_support/temp_dir.hpp"
#include "trust/modpack_floor.hpp"

namespace {

using ov::compare_versions;
using ov::log::Level;

TEST(Versions, CompareNumericallyPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"1.20.1", "1.20", 1},
      {"1.2", "1.2.0", 0},
      {"1.9", "1.10", -1},
      {"2.0.31-beta", "2.0.31", 0},
      {"1.0-rc1+build", "1.0", 0},
      {"1.0+build-5", "1.0", 0},
      {"01.2", "1.2", 0},
      {"2.0.31-beta", "2.0.31+build7", 0},
      {"1.20.1-Beta", "1.20.1", 0},
      {"18446744073709551615", "18446744073709551614", 1},
      {"0", "0.0.0", 0},
      // not comparable on either side, whatever the other
      {"v1.0", "1.0", 2},
      {"1..0", "1.0", 2},
      {"1.0.", "1.0", 2},
      {"", "", 2},
      {" 1.0", "1.0", 2},
      {"18446744073709551616", "1", 2},
      {"Beta-1.20.1", "1", 2},
      {"1.0", "x", 2},
      {"1.-0", "1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.want);
  }
  EXPECT_EQ(ov::split_version("1.20.1-Beta"), (std::vector<std::uint64_t>{1, 20, 1}));
}

TEST(FloorFiles, AreNamedAfterTheSlug) {
  struct Case {
    const char* slug;
    const char* name;
  };
  const Case cases[] = {
      {"my pack/1", "my_pack_1"}, {"..hidden..", "hidden"}, {"", "default"}, {"...", "default"},
      {"\xc3\xa9-1", "_-1"},      {"../../etc", "_.._etc"}, {"a b", "a_b"},  {"A-z.0_9", "A-z.0_9"}};
  for (const Case& c : cases) EXPECT_EQ(ov::floor_file_name(c.slug), c.name) << c.slug;
}

struct Floor : ::testing::Test {
  ov::test::TempDir dir;
  ov::Context ctx{ov::build_settings(), {.data_dir = dir.path()}};
  ov::test::ScopedEnv env{ov::kModpackFloorEnv, nullptr};
  ov::log::Capture logs;

  std::filesystem::path file(std::string_view slug = "pack") { return *ov::modpack_floor_file(ctx, slug); }
  void write_floor(std::string_view content, std::string_view slug = "pack") {
    std::filesystem::create_directories(file(slug).parent_path());
    std::ofstream(file(slug), std::ios::binary) << content;
  }
  std::optional<std::string> stored(std::string_view slug = "pack") {
    return ov::test::read_file_text(file(slug));
  }
  std::string enforce(std::string_view version, std::string_view slug = "pack") {
    auto r = ov::enforce_modpack_floor(ctx, slug, version);
    return r ? "" : r.error().text();
  }
};

TEST_F(Floor, TheFirstAcceptedVersionOfASlugBecomesItsFloor) {
  EXPECT_EQ(file(), dir.path() / ov::build_settings().identifier / ".modpack-floor" / "pack");
  EXPECT_FALSE(std::filesystem::exists(file().parent_path())) << "finding the path creates nothing";
  EXPECT_EQ(enforce("  1.2.0 \n"), "");
  EXPECT_EQ(stored(), "1.2.0");
  // Higher, and equal but written differently, replace it; the same text is not rewritten.
  EXPECT_EQ(enforce("1.10"), "");
  EXPECT_EQ(stored(), "1.10");
  EXPECT_EQ(enforce("1.10.0"), "");
  EXPECT_EQ(stored(), "1.10.0");
  // Two slugs that name the same file share one floor.
  EXPECT_EQ(enforce("3.0", "a b"), "");
  EXPECT_EQ(stored("a_b"), "3.0");
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(Floor, AnOlderVersionIsObservedUnlessTheVariableIsExactlyOne) {
  const std::string refusal =
      "Synchronisation refusée (anti-rejeu) : la version proposée (1.20.5) est plus ancienne que la version "
      "maximale déjà installée (1.21.0).";
  const std::string warning =
      "Anti-rejeu modpack (observation): version 1.20.5 < floor 1.21.0 — accepté car OMBREL_MODPACK_FLOOR≠1.";
  write_floor(" 1.21.0\n");
  for (const char* value : {static_cast<const char*>(nullptr), "true", "01", " 1", "1 ", ""}) {
    SCOPED_TRACE(value ? value : "(unset)");
    ov::test::ScopedEnv set(ov::kModpackFloorEnv, value);
    logs.clear();
    EXPECT_EQ(enforce(" 1.20.5"), "");
    EXPECT_TRUE(logs.contains(Level::Warn, "ombrel_vale_launcher_lib::commands", warning));
    EXPECT_EQ(stored(), " 1.21.0\n");
  }
  ov::test::ScopedEnv refuse(ov::kModpackFloorEnv, "1");
  logs.clear();
  EXPECT_EQ(enforce("1.20.5"), refusal);
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(stored(), " 1.21.0\n");
  // Read afresh at each decision.
  ::unsetenv(ov::kModpackFloorEnv);
  EXPECT_EQ(enforce("1.20.5"), "");
}

TEST_F(Floor, UncomparableTextsNeitherBlockNorMoveTheFloor) {
  ov::test::ScopedEnv refuse(ov::kModpackFloorEnv, "1");
  // The same version with a line break after it: accepted, the file left as it is.
  write_floor("1.2.0\n");
  EXPECT_EQ(enforce("1.2.0"), "");
  EXPECT_EQ(stored(), "1.2.0\n");
  // A proposed version that is not comparable: accepted, nothing written, nothing logged.
  write_floor("2.0");
  EXPECT_EQ(enforce("Beta-1.0"), "");
  EXPECT_EQ(stored(), "2.0");
  EXPECT_TRUE(logs.records().empty());
  // A floor that is not comparable (or empty, or not UTF-8) is replaced by the next comparable version.
  for (const char* content : {"abc", "", "  \n", "\xff\xfe"}) {
    SCOPED_TRACE(content);
    write_floor(content);
    EXPECT_EQ(enforce("0.1"), "");
    EXPECT_EQ(stored(), "0.1");
  }
}

TEST_F(Floor, UnreadableOrUnwritableFloorsAcceptEverything) {
  ov::test::ScopedEnv refuse(ov::kModpackFloorEnv, "1");
  std::filesystem::create_directories(file());  // a folder where the file belongs
  EXPECT_EQ(enforce("1.0"), "");
  EXPECT_EQ(enforce("0.5"), "");
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  // The app data folder itself in the way of the floor folder.
  ov::test::TempDir other;
  ov::Context blocked{ov::build_settings(), {.data_dir = other.path()}};
  std::ofstream(other.path() / ov::build_settings().identifier) << "a file";
  EXPECT_TRUE(ov::enforce_modpack_floor(blocked, "pack", "1.0"));
}

}  // namespace
