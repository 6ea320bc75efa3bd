// The graphics profile on fixture game folders: round trips between the profiles, the snapshot, refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "launch/graphics_profile.hpp"
#include "launch/setting_lines.hpp"
#include "launch/settings_snapshot.hpp"
#include "platform/log/log.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "transfer/hash_parallel.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ov::PerformanceProfile;
using ov::test::read_file;
using ov::test::write_file;

// Relative to the game folder. Snapshots that cannot be read are moved to a rejected-snapshots
// folder beside it.
const char* const kSnapshot = ".ombrel-performance-profile/settings-snapshot.json";
const std::string kLowEndOptions =
    "renderDistance:6\nsimulationDistance:5\ngraphicsMode:0\nrenderClouds:\"false\"\nparticles:2\nao:false\n"
    "biomeBlendRadius:0\nentityDistanceScaling:0.5\nentityShadows:false\nmipmapLevels:1\nenableVsync:false\n"
    "maxFps:60\n";

// A temporary game folder with helpers that take paths relative to it. Each instance has its own
// folder, so cases cannot affect each other.
struct ProfiledGame {
  ov::test::TempDir dir;
  fs::path root = dir.path();
  unsigned processors = 8;
  void put(const std::string& rel, const std::string& bytes) const { write_file(root / rel, bytes); }
  std::string get(const std::string& rel) const { return read_file(root / rel); }
  bool has(const std::string& rel) const { return ov::test::entry_exists(root / rel); }
  ov::Status apply(PerformanceProfile p) const {
    // The callback reads the member when it is called, so a test may change processors at any time
    // before apply.
    return ov::launch::apply_graphics_profile(root, p, [this] { return processors; });
  }
  json sodium() const { return json::parse(get("config/sodium-options.json")); }
};

// Walks one game through lowEnd, a player edit, lowEnd again, another edit and standard. The
// snapshot keeps a previous and an applied value per setting; a current value that differs from
// the applied one is taken as the player's choice.
TEST(GraphicsProfile, LowEndThenThePlayerThenStandardGivesThePlayerBack) {
  ProfiledGame g;
  // Holds a comment, a repeated key and a line with no separator, to show what a rewrite keeps.
  // The first renderDistance, 12, is the one that counts.
  const std::string player = "# mine\nlang:fr_fr\nrenderDistance:12\nrenderDistance:14\nmaxFps:120\nno separator\n";
  g.put("options.txt", player);
  g.put("config/sodium-options.json", R"({"quality":{"weather_quality":"FANCY"},"notifications":{"seen":true}})");

  ASSERT_TRUE(g.apply(PerformanceProfile::LowEnd));
  // Known keys are changed where they stand, the second renderDistance line is dropped, and
  // missing keys are appended in alphabetical order. Comment, lang and separator-less lines stay
  // as they were.
  EXPECT_EQ(g.get("options.txt"),
            "# mine\nlang:fr_fr\nrenderDistance:6\nmaxFps:60\nno separator\nao:false\nbiomeBlendRadius:0\n"
            "enableVsync:false\nentityDistanceScaling:0.5\nentityShadows:false\ngraphicsMode:0\nmipmapLevels:1\n"
            "particles:2\nrenderClouds:\"false\"\nsimulationDistance:5\n");
  EXPECT_EQ(g.get("config/iris.properties"), "enableShaders=false\n");
  const json sodium = g.sodium();
  EXPECT_EQ(sodium["quality"]["weather_quality"], "FAST");
  // With the default 8 processors the thread setting is 0; the table in
  // ChunkBuilderThreadsFollowTheProcessors gives the other values.
  EXPECT_EQ(sodium["performance"]["chunk_builder_threads"], 0);
  EXPECT_EQ(sodium["advanced"]["use_advanced_staging_buffers"], false);
  EXPECT_EQ(sodium["notifications"]["seen"], true);

  auto snapshot = ov::launch::load_settings_snapshot(g.root / kSnapshot);
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  // These flags record which files were there before lowEnd. Standard uses the difference: the
  // iris file, created by lowEnd, is removed below, while the other two stay.
  EXPECT_TRUE(snapshot->options_existed);
  EXPECT_FALSE(snapshot->iris_existed);
  EXPECT_TRUE(snapshot->sodium_existed);
  EXPECT_EQ(snapshot->options.at("renderDistance"), (ov::launch::TextSettingSnapshot{"12", "6"}));
  // An empty previous value means the key was absent, so standard removes the line instead of
  // restoring a value.
  EXPECT_EQ(snapshot->options.at("renderClouds"), (ov::launch::TextSettingSnapshot{std::nullopt, "\"false\""}));
  // Sodium entries are keyed by JSON pointer, because the settings are nested.
  EXPECT_EQ(snapshot->sodium.at("/quality/weather_quality").previous, json("FANCY"));

  // In the game the player raises the distance and the frame cap; lowEnd again keeps the new distance as theirs.
  std::string edited = g.get("options.txt");
  // The count 16 is the length of "renderDistance:6"; it has to change along with the searched
  // text.
  edited.replace(edited.find("renderDistance:6"), 16, "renderDistance:10");
  g.put("options.txt", edited);
  ASSERT_TRUE(g.apply(PerformanceProfile::LowEnd));
  snapshot = ov::launch::load_settings_snapshot(g.root / kSnapshot);
  // The file held 10 while the snapshot had applied 6, so 10 becomes the new previous value.
  // maxFps still stood at the applied 60, so its older previous value 120 survives; recording 60
  // instead would lose the player's setting.
  EXPECT_EQ(snapshot->options.at("renderDistance"), (ov::launch::TextSettingSnapshot{"10", "6"}));
  EXPECT_EQ(snapshot->options.at("maxFps"), (ov::launch::TextSettingSnapshot{"120", "60"}));
  edited = g.get("options.txt");
  edited.replace(edited.find("maxFps:60"), 9, "maxFps:90");
  g.put("options.txt", edited);

  ASSERT_TRUE(g.apply(PerformanceProfile::Standard));
  // renderDistance stands at the applied 6 and goes back to 10. maxFps was changed to 90 after
  // lowEnd, so it differs from the applied 60 and is kept rather than reset to 120. Keys without a
  // previous value disappear.
  EXPECT_EQ(g.get("options.txt"), "# mine\nlang:fr_fr\nrenderDistance:10\nmaxFps:90\nno separator\n");
  EXPECT_FALSE(g.has("config/iris.properties"));
  // The performance object, empty once its setting is gone, is removed as well. The staging buffer
  // setting stays false because the pack imposes it under standard too.
  EXPECT_EQ(g.sodium(), json::parse(R"({"quality":{"weather_quality":"FANCY"},"notifications":{"seen":true},
                                       "advanced":{"use_advanced_staging_buffers":false}})"));
  EXPECT_FALSE(g.has(kSnapshot));

  // A second standard finds no snapshot: only the pack's own setting, already in place.
  const std::string before = g.get("options.txt");
  // Capturing starts only now, so messages from the earlier applies cannot influence the check
  // below.
  ov::log::Capture capture;
  ASSERT_TRUE(g.apply(PerformanceProfile::Standard));
  EXPECT_EQ(g.get("options.txt"), before);
  EXPECT_FALSE(capture.contains(ov::log::Level::Info, "Réglages Sodium imposés"));
}

TEST(GraphicsProfile, FilesThatLowEndCreatedAreRemovedByStandard) {
  ProfiledGame g;
  // Four processors give 2 builder threads, unlike the 0 expected with the default of 8.
  g.processors = 4;
  ASSERT_TRUE(g.apply(PerformanceProfile::LowEnd));
  EXPECT_EQ(g.get("options.txt"),
            "ao:false\nbiomeBlendRadius:0\nenableVsync:false\nentityDistanceScaling:0.5\nentityShadows:false\n"
            "graphicsMode:0\nmaxFps:60\nmipmapLevels:1\nparticles:2\nrenderClouds:\"false\"\nrenderDistance:6\n"
            "simulationDistance:5\n");
  EXPECT_EQ(g.sodium()["performance"]["chunk_builder_threads"], 2);
  const std::string text = g.get(kSnapshot);
  // Compares raw text, so the order of the fields, the two-space indent and an explicit null for
  // an absent previous value are all fixed, not just the JSON content.
  EXPECT_TRUE(text.starts_with("{\n  \"revision\": 1,\n  \"optionsExisted\": false,\n  \"irisExisted\": false,\n"
                               "  \"sodiumExisted\": false,\n  \"options\": {\n    \"ao\": {\n"
                               "      \"previous\": null,\n      \"applied\": \"false\"\n    },"))
      << text;
  EXPECT_TRUE(text.ends_with("}\n"));

  ASSERT_TRUE(g.apply(PerformanceProfile::Standard));
  // The Sodium file goes too: the pack's own setting does not bring back a file that lowEnd had
  // created.
  for (const char* rel : {"options.txt", "config/iris.properties", "config/sodium-options.json", kSnapshot})
    EXPECT_FALSE(g.has(rel)) << rel;
}

// A problem in one file must leave the others alone, so everything has to be read and checked
// before the first write.
TEST(GraphicsProfile, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::string file;
    std::string content;
    std::string error;  // "(game)" stands for the game folder
  };
  const Case cases[] = {
      {"a Sodium parent that is not an object", "config/sodium-options.json", R"({"quality": 3})",
       "Schéma Sodium incompatible: /quality"},
      {"a Sodium root that is not an object", "config/sodium-options.json", "[1]", "Schéma Sodium incompatible: /"},
      {"a Sodium file that does not parse", "config/sodium-options.json", "{",
       "Configuration JSON invalide ((game)/config/sodium-options.json): "},
      {"invalid UTF-8 in options.txt", "options.txt", "renderDistance:\xFF\n", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfiledGame g;
    // Holds the opposite of what lowEnd writes, so a partial apply would show up in this file.
    g.put("config/iris.properties", "enableShaders=true\n");
    g.put(c.file, c.content);
    const auto result = g.apply(PerformanceProfile::LowEnd);
    ASSERT_FALSE(result);
    std::string error = c.error;
    // The game folder is known only at run time; 6 is the length of "(game)".
    if (auto at = error.find("(game)"); at != std::string::npos) error.replace(at, 6, g.root.string());
    // Only the beginning is compared, because the JSON parser's own message may follow.
    EXPECT_TRUE(result.error().text().starts_with(error)) << result.error().text();
    EXPECT_EQ(g.get("config/iris.properties"), "enableShaders=true\n");
    EXPECT_EQ(g.get(c.file), c.content);
    EXPECT_FALSE(g.has(kSnapshot));
  }

  ProfiledGame linked;
  linked.put("real-options.txt", "renderDistance:12\n");
  // Replacing options.txt with a new file would destroy the link, so apply refuses; both the link
  // and its target are checked afterwards.
  fs::create_symlink(linked.root / "real-options.txt", linked.root / "options.txt");
  const auto result = linked.apply(PerformanceProfile::LowEnd);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "Réglage symbolique refusé pour préserver le lien: " + (linked.root / "options.txt").string());
  EXPECT_TRUE(fs::is_symlink(linked.root / "options.txt"));
  EXPECT_EQ(linked.get("real-options.txt"), "renderDistance:12\n");
}

// A bad snapshot does not make apply fail: it is set aside with a warning and the profile carries
// on as if there had been none.
TEST(GraphicsProfile, UnreadableSnapshotsArePutAside) {
  struct Case {
    const char* name;
    std::string snapshot;
    std::string reason;
  };
  const Case cases[] = {
      {"revision 2", R"({"revision":2,"options":{},"iris":{},"sodium":{}})",
       "Révision de snapshot graphique non supportée: 2"},
      {"a key given twice", R"({"revision":1,"revision":1,"options":{},"iris":{},"sodium":{}})",
       "Snapshot graphique illisible: duplicate field `revision`"},
      {"no applied value", R"({"revision":1,"options":{"ao":{"previous":"true"}},"iris":{},"sodium":{}})",
       "Snapshot graphique illisible: missing field `applied` in `options.ao`"},
      {"trailing text", R"({"revision":1,"options":{},"iris":{},"sodium":{}} x)", "Snapshot graphique illisible: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto profile : {PerformanceProfile::LowEnd, PerformanceProfile::Standard}) {
      ProfiledGame g;
      g.put("options.txt", "renderDistance:6\n");
      g.put(kSnapshot, c.snapshot);
      ov::log::Capture capture;
      ASSERT_TRUE(g.apply(profile));
      EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Snapshot graphique illisible, mis en quarantaine: " + c.reason));
      const auto rejected = fs::directory_iterator(g.root / ".ombrel-performance-profile/rejected-snapshots");
      EXPECT_TRUE(rejected->path().filename().string().ends_with("-settings-snapshot.json"));
      // The rejected file keeps its exact bytes, so its contents can still be inspected.
      EXPECT_EQ(read_file(rejected->path()), c.snapshot);
      if (profile == PerformanceProfile::Standard) {
        // With the snapshot gone, standard cannot tell whether 6 came from lowEnd or the player,
        // so it leaves the value as it is.
        EXPECT_EQ(g.get("options.txt"), "renderDistance:6\n") << "nothing restored";
      } else {
        auto fresh = ov::launch::load_settings_snapshot(g.root / kSnapshot);
        ASSERT_TRUE(fresh);
        // lowEnd starts a new snapshot from the current file, so the 6 found there now counts as
        // the player's value.
        EXPECT_EQ(fresh->options.at("renderDistance").previous, "6");
      }
    }
  }
}

TEST(GraphicsProfile, SnapshotReaderDropsUnknownOptionsAndIgnoresUnknownKeys) {
  ProfiledGame g;
  // fov is not among the options lowEnd sets and is dropped on reading, while the unknown iris key
  // "custom" is kept. The unknown top-level key "extra" causes no error, and neither do the absent
  // existed flags.
  g.put(kSnapshot, R"({"revision":1,"extra":[1],"options":{"fov":{"previous":"70","applied":"60"},
      "maxFps":{"applied":"60"}},"iris":{"custom":{"previous":null,"applied":"x"}},"sodium":{}})");
  auto loaded = ov::launch::load_settings_snapshot(g.root / kSnapshot);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->options.size(), 1u);
  // A missing previous reads the same as null, whereas a missing applied makes the whole snapshot
  // unreadable.
  EXPECT_EQ(loaded->options.at("maxFps"), (ov::launch::TextSettingSnapshot{std::nullopt, "60"}));
  EXPECT_EQ(loaded->iris.at("custom").applied, "x");
  EXPECT_FALSE(loaded->options_existed);

  // The fov entry is never written back; iris entries beyond the built-in one are applied.
  g.put("config/iris.properties", "custom=x\n");
  ASSERT_TRUE(g.apply(PerformanceProfile::LowEnd));
  EXPECT_EQ(g.get(kSnapshot).find("fov"), std::string::npos);
  // custom already has its applied value and keeps its place; enableShaders is new and is
  // appended.
  EXPECT_EQ(g.get("config/iris.properties"), "custom=x\nenableShaders=false\n");
}

TEST(GraphicsProfile, PackSodiumSettingUnderBothProfiles) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // empty: untouched
    bool logged;
  };
  // A value that is already false leaves the file's bytes alone, with no reformatting and no log
  // line. A real change rewrites the whole file, indented and with sorted keys. An unexpected
  // shape is left untouched and apply still succeeds, whereas lowEnd refuses a Sodium parent or
  // root that is not an object. An empty file is treated as an empty object.
  const Case cases[] = {
      {"already false", "{\"advanced\":{\"use_advanced_staging_buffers\":false}}", "", false},
      {"true becomes false", "{\"advanced\":{\"use_advanced_staging_buffers\":true},\"a\":1}",
       "{\n  \"a\": 1,\n  \"advanced\": {\n    \"use_advanced_staging_buffers\": false\n  }\n}\n", true},
      {"advanced not an object", "{\"advanced\":3}", "", false},
      {"not an object", "[]", "", false},
      {"empty file", "", "{\n  \"advanced\": {\n    \"use_advanced_staging_buffers\": false\n  }\n}\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfiledGame g;
    g.put("config/sodium-options.json", c.before);
    ov::log::Capture capture;
    ASSERT_TRUE(g.apply(PerformanceProfile::Standard));
    EXPECT_EQ(g.get("config/sodium-options.json"), c.after.empty() ? c.before : c.after);
    EXPECT_EQ(capture.contains(ov::log::Level::Info, "Réglages Sodium imposés par le pack appliqués (1 valeur(s))."),
              c.logged);
  }
  ProfiledGame none;
  ASSERT_TRUE(none.apply(PerformanceProfile::Standard));
  // The setting is only put into an existing Sodium file; standard does not create one for it.
  EXPECT_FALSE(none.has("config/sodium-options.json"));
}

TEST(SettingLines, CommentsDuplicatesAndPointers) {
  // Lines beginning with # or ! after optional spaces are comments, even when they contain the
  // key. Spaces around keys and values are ignored when reading.
  ov::launch::SettingLines lines = {"# renderDistance:3", " ! renderDistance:4", " renderDistance : 12 ",
                                    "renderDistance:14", "noseparator"};
  EXPECT_EQ(ov::launch::find_setting_value(lines, "renderDistance", ':'), "12");
  ov::launch::set_setting_line(lines, "renderDistance", "6", ':');
  // The first match is rewritten without its spaces and the later duplicate is removed, so 14
  // cannot come back as a second value.
  EXPECT_EQ(lines, (ov::launch::SettingLines{"# renderDistance:3", " ! renderDistance:4", "renderDistance:6",
                                             "noseparator"}));
  ov::launch::remove_setting_lines(lines, "renderDistance", ':');
  EXPECT_EQ(lines, (ov::launch::SettingLines{"# renderDistance:3", " ! renderDistance:4", "noseparator"}));

  json doc = json::parse(R"({"a":{"b":{"c":1},"empty":{}},"keep":1})");
  ov::launch::remove_json_pointer(doc, "/a/b/c");
  // Removing c empties b, so b goes too. The walk stops at a, which still has a member, and the
  // object "empty", which was already empty, is left alone.
  EXPECT_EQ(doc, json::parse(R"({"a":{"empty":{}},"keep":1})"));
  // The extra leading slash is skipped rather than read as an empty key, and the missing object x
  // is created on the way.
  ASSERT_TRUE(ov::launch::set_json_pointer(doc, "//x/y", 2));
  EXPECT_EQ(doc, json::parse(R"({"a":{"empty":{}},"keep":1,"x":{"y":2}})"));
  // keep holds a number, so nothing can be placed beneath it and the call reports failure.
  EXPECT_FALSE(ov::launch::set_json_pointer(doc, "/keep/z", 3));
}

TEST(GraphicsProfile, ChunkBuilderThreadsFollowTheProcessors) {
  // Up to four processors get half their number, rounded up and at least 1: 3 gives (3 + 1) / 2 =
  // 2. From five on the value is 0.
  const std::pair<unsigned, int> table[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 0}, {8, 0}};
  for (const auto& [processors, threads] : table)
    EXPECT_EQ(ov::launch::chunk_builder_threads(processors), threads) << processors;

  // Each text is a quota followed by a period, and the limit is their quotient rounded up: 150000
  // / 100000 = 1.5 gives 2, and 50000 / 100000 gives 1. "max", a negative quota and unreadable
  // text mean no limit.
  const std::pair<const char*, std::optional<unsigned>> quotas[] = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u}, {"150000 100000", 2u},
      {"50000 100000", 1u},           {"-1 100000", std::nullopt}, {"garbage", std::nullopt}};
  for (const auto& [text, limit] : quotas) EXPECT_EQ(ov::cgroup_cpu_limit(text), limit) << text;
  // The count depends on the machine running the test, so only its lower bound can be checked.
  EXPECT_GE(ov::available_processors(), 1u);
}

}  // namespace
