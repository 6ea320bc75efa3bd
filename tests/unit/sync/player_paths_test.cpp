// Player-owned install paths and the options file: tables of paths.
#include "sync/player_paths.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace {

// Pins down by tables which spellings of a path count as the options file and which paths count as
// the player's own, each row being a path and the expected answer.
struct PathCase {
  std::string_view path;
  bool expected;
};

TEST(IsOptionsTxt, Table) {
  // Case, a leading ./ and trailing separators, dots or spaces make no difference, but a leading
  // separator or a parent folder does: "options.txt . " matches and "/options.txt" does not.
  const PathCase cases[] = {
      {"options.txt", true},       {"options.txt/", true},      {"./options.txt", true},
      {"options.txt...", true},    {"options.txt . ", true},    {"Options.TXT", true},
      {".//options.txt", true},    {"options.txt/x", false},    {"/options.txt", false},
      {"sub/options.txt", false},  {"options.txt.bak", false},  {"", false},
      {"../options.txt", false},   {"options.txt/..", false},   {"sub\\options.txt", false},
      {"options", false},          {"\\options.txt", false},    {".\\options.txt\\", true},
  };
  for (const PathCase& c : cases) EXPECT_EQ(ov::is_options_txt(c.path), c.expected) << c.path;
}

TEST(IsUserOwnedPath, Table) {
  // Folder names match as a whole first segment, so config passes and configs/x fails. A leading
  // ./ is accepted for options.txt but not for config.
  const PathCase cases[] = {
      {"Saves/World1/level.dat", true},
      {"config", true},
      {"CONFIG\\forge.toml", true},
      {"Options.TXT", true},
      {"./options.txt", true},
      {"crash-reports/a.txt", true},
      {"resourcepacks/x.zip", true},
      {"servers.dat", true},
      {"UsernameCache.json", true},
      {"realms_persistence.json", true},
      {"optionsof.txt", true},
      {"mods/a.jar", false},
      {"./config/x", false},
      {"/config/x", false},
      {"sub/servers.dat", false},
      {"configs/x", false},
      {"servers.dat/x", false},
      {"", false},
  };
  for (const PathCase& c : cases) EXPECT_EQ(ov::is_user_owned_path(c.path), c.expected) << c.path;
}

}  // namespace
