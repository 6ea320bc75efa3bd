// The signed-manifest cache: its file, the command's answer through the dispatcher, the platform rule and the
// faults of each step; and the platform file selection the rule relies on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/manifest/manifest_fixtures.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "test_support/temp_dir.hpp"
#include "trust/manifest_cache.hpp"
#include "trust/modpack_floor.hpp"
#include "trust/platform_files.hpp"

namespace {

using nlohmann::json;
using ov::test::signed_manifest_text;
using namespace std::chrono_literals;

// Noon UTC, held in whole hours. Adding 120ms or 1ns yields a time point of the finer unit, so the
// fractions in the tests are exact.
const auto kNoon = std::chrono::sys_days{std::chrono::year{2026} / 1 / 15} + 12h;

struct Cache : ::testing::Test {
  // Must stay above ctx: members are initialised in order of declaration, and ctx reads
  // dir.path().
  ov::test::TempDir dir;
  ov::Context ctx{ov::build_settings(), {.data_dir = dir.path()}};

  // Spells out the location by hand instead of asking the cache for it, so a file written
  // elsewhere makes the tests fail.
  std::filesystem::path file() const {
    return dir.path() / ov::build_settings().identifier / "last-signed-manifest.json";
  }
  // Replaces the whole file, which lets the loops below write one case over another. The folder is
  // made first because ofstream does not create it.
  void write_cache(std::string_view text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // The cache file the sync would have written, built by hand.
  static std::string cache_json(std::string_view platform, std::string_view raw,
                                std::string_view extra = "") {
    std::string out = R"({"platform": )";
    ov::json::append_quoted(out, platform);
    out += R"(, "manifestRaw": )";
    // The manifest is itself JSON but is stored as a string, so its quotes and line breaks have to
    // be escaped.
    ov::json::append_quoted(out, raw);
    out += R"(, "cachedAt": "2026-01-15T12:00:00+00:00")";
    // Spliced in unquoted before the closing brace, so a caller's extra text must start with its
    // own comma.
    out += extra;
    return out + "}";
  }
  // Goes through the dispatcher by command name with JSON arguments, so the command's registration
  // and argument reading are tested along with the cache.
  ov::commands::Answer load(std::string_view platform) {
    return ov::commands::invoke_in_process(ctx, "load_cached_signed_manifest",
                                           json{{"platform", std::string(platform)}}.dump());
  }
  // Folds both outcomes into one string. An unexpected answer then fails the comparison and shows
  // its content, where reading error() directly would be invalid.
  std::string load_error(std::string_view platform) {
    const auto a = load(platform);
    return a ? "answered " + a->dump() : a.error();
  }
};

// The space before and the newline after the manifest show that the text is kept byte for byte: a
// version parsed and written again would lose them.
TEST_F(Cache, KeepsTheVerifiedTextAndAnswersItVerifiedAgain) {
  const std::string raw =
      " " +
      signed_manifest_text(R"("files": [{"path": "mods/a.jar", "sha256": "", "size": 1, "url": "u"}])") +
      "\n";
  // 120500 microseconds are 0.1205 seconds, written below with six digits as .120500.
  ASSERT_TRUE(ov::cache_signed_manifest(ctx, "linux-x64", raw, kNoon + 120500us));

  std::string escaped;
  ov::json::append_quoted(escaped, raw);
  // Pins the exact bytes: two-space indent, the order of the keys and no newline at the end.
  EXPECT_EQ(ov::test::read_file_text(file()),
            "{\n  \"platform\": \"linux-x64\",\n  \"manifestRaw\": " + escaped +
                ",\n  \"cachedAt\": \"2026-01-15T12:00:00.120500+00:00\"\n}");

  const auto answer = load("linux-x64");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["manifestRaw"], raw);
  EXPECT_EQ((*answer)["platform"], "linux-x64");
  EXPECT_EQ((*answer)["cachedAt"], "2026-01-15T12:00:00.120500+00:00");
  // Dereferenced below without a check of its own, because the command has just answered from this
  // same text.
  const auto manifest = ov::deserialize_modpack_manifest(raw);
  EXPECT_EQ((*answer)["manifest"].dump(), ov::modpack_manifest_to_json(*manifest).dump());
  // The file entry in the source has no "platforms" key. The answer carries the key with null.
  EXPECT_EQ((*answer)["manifest"]["files"][0]["platforms"], nullptr);

  const auto cached = ov::load_cached_signed_manifest(ctx, "linux-x64");
  ASSERT_TRUE(cached);
  // 25 is the length of the expected prefix. In alphabetical order "cachedAt" would come before
  // "manifest", so this shows that the serialiser keeps its own order of keys.
  EXPECT_EQ(ov::cached_signed_manifest_to_json(*cached).dump().substr(0, 25), R"({"manifest":{"id":"main",)");
}

TEST_F(Cache, WritesTheTimeWithTheFewestExactFractionDigits) {
  const std::string raw = signed_manifest_text();
  // The fraction grows in groups of three digits: none for a whole second, .120 for 120ms, .120500
  // for 120500us and nine digits for 1ns. The last case compiles only where system_clock counts
  // nanoseconds, as a coarser clock allows no implicit conversion.
  for (const auto& [when, text] : std::vector<std::pair<std::chrono::system_clock::time_point, std::string>>{
           {kNoon, "2026-01-15T12:00:00+00:00"},
           {kNoon + 120ms, "2026-01-15T12:00:00.120+00:00"},
           {kNoon + 120500us, "2026-01-15T12:00:00.120500+00:00"},
           {kNoon + 1ns, "2026-01-15T12:00:00.000000001+00:00"}}) {
    ASSERT_TRUE(ov::cache_signed_manifest(
        ctx, "linux-x64", raw, std::chrono::time_point_cast<std::chrono::system_clock::duration>(when)));
    // Each pass overwrites the cache of the one before, so the time read back belongs to the
    // current case.
    EXPECT_EQ((*load("linux-x64"))["cachedAt"], text);
  }
}

TEST_F(Cache, AnswersAnotherPlatformOnlyWhenOneOfItsFilesApplies) {
  // The argument is spliced into the single file entry before its closing brace, so it starts with
  // a comma. An empty one leaves the key out. Signing happens afterwards on the finished text, so
  // each variant carries a valid signature.
  const auto files = [](std::string_view platforms) {
    return signed_manifest_text(
        std::string(R"("files": [{"path": "a", "sha256": "", "size": 1, "url": "u")") +
        std::string(platforms) + "}]");
  };
  struct Case {
    std::string raw;
    std::string requested;
    bool answered;
  };
  // A file without platforms, with null or with an empty list applies to any request, even "".
  // Otherwise the match is exact: "LINUX-X64" and "linux-x64 " both miss "linux-x64". A manifest
  // with no matching file answers only for the platform recorded in the cache.
  const std::vector<Case> cases = {
      {files(""), "linux-arm64", true},
      {files(R"(, "platforms": null)"), "linux-arm64", true},
      {files(R"(, "platforms": [])"), "", true},
      {files(R"(, "platforms": ["linux-arm64", "linux-x64"])"), "linux-arm64", true},
      {files(R"(, "platforms": ["linux-x64"])"), "LINUX-X64", false},
      {files(R"(, "platforms": ["linux-x64"])"), "linux-x64 ", false},
      {signed_manifest_text(), "linux-arm64", false},
      // the recorded platform always answers, whatever the files say
      {signed_manifest_text(), "linux-x64", true},
      {files(R"(, "platforms": ["windows-x64"])"), "linux-x64", true},
  };
  for (const Case& c : cases) {
    // The trace starts at "files", where the cases differ. The fallback to 0 is needed because
    // substr throws when given npos as its start.
    SCOPED_TRACE(c.requested + " " +
                 c.raw.substr(c.raw.find("\"files\"") == std::string::npos ? 0 : c.raw.find("\"files\"")));
    write_cache(cache_json("linux-x64", c.raw));
    const auto a = load(c.requested);
    if (c.answered) {
      ASSERT_TRUE(a) << a.error();
      // The answer names the platform the cache was recorded for, not the one requested.
      EXPECT_EQ((*a)["platform"], "linux-x64");
    } else {
      // Comparing the whole Answer makes an unexpected success fail here as well. The text names
      // the recorded platform first and the requested one second.
      EXPECT_EQ(a, ov::commands::Answer(
                       tl::unexpected("Manifest local signé prévu pour linux-x64, aucun fichier compatible " +
                                      c.requested + ".")));
    }
  }
}

TEST_F(Cache, EachStepHasItsError) {
  // Has to run before the first write_cache, while there is no cache file yet.
  EXPECT_EQ(load_error("linux-x64"),
            "Aucun manifest local signé disponible: No such file or directory (os error 2)");

  // This text also lacks two fields, but the encoding is reported, so UTF-8 is checked before the
  // JSON is read.
  write_cache("{\"platform\": \"\xff\"}");
  EXPECT_EQ(load_error("linux-x64"),
            "Aucun manifest local signé disponible: stream did not contain valid UTF-8");

  const std::string raw = signed_manifest_text();
  struct Case {
    std::string file;
    std::string error;  // "" when answered
  };
  // Unknown fields are ignored, and an array with the three values in field order is accepted too.
  // Columns count from 1 and point at the character where the fault shows: 45 is the closing brace
  // of a 45-character object, 28 the closing quote of the second "platform" key. The "refusé"
  // cases come from files that parse but whose manifest fails the signature or JSON check; one
  // drops the final brace of a signed text to add a field.
  const std::vector<Case> cases = {
      {cache_json("linux-x64", raw, R"(, "note": {"any": [1]})"), ""},
      {"\n [\"linux-x64\", " + json(raw).dump() + ", \"t\"] \n", ""},
      {R"({"platform": "linux-x64", "manifestRaw": "x"})",
       "Manifest local signé illisible: missing field `cachedAt` at line 1 column 45"},
      {cache_json("linux-x64", raw) + " x",
       "Manifest local signé illisible: trailing characters at line 1 column "},
      {R"({"platform": "a", "platform": "b", "manifestRaw": "", "cachedAt": ""})",
       "Manifest local signé illisible: duplicate field `platform` at line 1 column 28"},
      {R"(["linux-x64", "raw"])",
       "Manifest local signé illisible: invalid length 2, expected struct CachedSignedManifestFile with 3 "
       "elements at line 1 column 20"},
      {"", "Manifest local signé illisible: EOF while parsing a value at line 1 column 0"},
      {cache_json("linux-x64", ov::test::manifest_text()),
       "Manifest local signé refusé: Manifest non signé alors que la signature est requise. Synchronisation "
       "bloquée."},
      {cache_json("linux-x64", raw.substr(0, raw.size() - 1) + R"(, "description": "edited by hand"})"),
       "Manifest local signé refusé: Signature du manifest invalide. Synchronisation bloquée pour protéger "
       "l'installation."},
      {cache_json("linux-x64", "{"), "Manifest local signé refusé: Manifest JSON invalide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 80));
    write_cache(c.file);
    const auto a = load("linux-x64");
    if (c.error.empty()) {
      EXPECT_TRUE(a) << a.error();
    } else {
      ASSERT_FALSE(a);
      // Only the start is compared, because the column after "trailing characters" depends on the
      // length of the signed text. An error shorter than expected still fails, as substr then
      // returns all of it.
      EXPECT_EQ(a.error().substr(0, c.error.size()), c.error);
    }
  }
}

TEST_F(Cache, IgnoresTheFloorAndWritesNothingForARefusedManifest) {
  ov::test::ScopedEnv refuse(ov::kModpackFloorEnv, "1");
  // Records 9.0 before a manifest built with "1.0.0" is cached and loaded. Both calls must still
  // succeed, so neither applies the floor.
  ASSERT_TRUE(ov::enforce_modpack_floor(ctx, "ombrel", "9.0"));
  ASSERT_TRUE(ov::cache_signed_manifest(ctx, "linux-x64", signed_manifest_text("", "1.0.0")));
  EXPECT_TRUE(load("linux-x64"));

  // Read after a successful write, so the comparison at the end shows that a refused manifest
  // leaves the earlier cache in place.
  const auto before = ov::test::read_file_text(file());
  const auto refused = ov::cache_signed_manifest(ctx, "linux-x64", ov::test::manifest_text());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Manifest non signé alors que la signature est requise. Synchronisation bloquée.");
  EXPECT_EQ(ov::test::read_file_text(file()), before);
}

TEST_F(Cache, AnAppDataFolderThatCannotBeMadeIsTheAnswer) {
  // A regular file takes the name the folder needs, so creating the folder fails with error 17.
  std::ofstream(dir.path() / ov::build_settings().identifier) << "a file";
  const auto written = ov::cache_signed_manifest(ctx, "linux-x64", signed_manifest_text());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "File exists (os error 17)");
  // Loading gives the bare system text without the "Manifest local signé" prefix, so the folder is
  // prepared before the cache file is opened.
  EXPECT_EQ(load_error("linux-x64"), "File exists (os error 17)");
}

TEST(PlatformFiles, SelectByPlatformAndDropDistantHorizonsForLowEnd) {
  const auto file = [](std::string path, std::optional<std::vector<std::string>> platforms = std::nullopt) {
    return ov::ManifestFile{std::move(path), "", 0, "u", std::move(platforms)};
  };
  // "a" appears twice to show that duplicates are kept, and in their places. No list and an empty
  // list both mean every platform, so only "c" is tied to one.
  const std::vector<ov::ManifestFile> files = {
      file("a"),
      file("b", std::vector<std::string>{}),
      file("c", std::vector<std::string>{"linux-x64"}),
      file("mods/DistantHorizons-2.3.jar"),
      file("MODS/distant_horizons-1.0.JAR"),
      file("mods\\distant-horizons_x.jar"),
      file("mods/extra/DistantHorizons-2.3.jar"),
      file("mods/distanthorizons.jar"),
      file("resourcepacks/distanthorizons-x.jar"),
      file("a"),
  };
  const auto paths = [&](std::string_view platform, ov::PerformanceProfile profile) {
    std::vector<std::string> out;
    for (const auto& f : ov::files_for_platform(files, platform, profile)) out.push_back(f.path);
    return out;
  };
  using P = ov::PerformanceProfile;
  EXPECT_EQ(paths("linux-x64", P::Standard).size(), files.size());
  // The capital L no longer matches the list of "c", so that one entry drops out and nine of the
  // ten remain.
  EXPECT_EQ(
      paths("Linux-x64", P::Standard),
      (std::vector<std::string>{"a", "b", "mods/DistantHorizons-2.3.jar", "MODS/distant_horizons-1.0.JAR",
                                "mods\\distant-horizons_x.jar", "mods/extra/DistantHorizons-2.3.jar",
                                "mods/distanthorizons.jar", "resourcepacks/distanthorizons-x.jar", "a"}));
  // LowEnd removes three entries: those directly in mods, in any letter case and with either
  // slash, whose mod name is followed by "-" or "_". A subfolder, another top folder or a name
  // with no separator after it is kept. The empty platform drops "c", which leaves six.
  EXPECT_EQ(paths("", P::LowEnd), (std::vector<std::string>{"a", "b", "mods/extra/DistantHorizons-2.3.jar",
                                                            "mods/distanthorizons.jar",
                                                            "resourcepacks/distanthorizons-x.jar", "a"}));
  // Compares the whole record, so the selection must pass the platform list and the other fields
  // through unchanged, not just the path.
  EXPECT_EQ(ov::files_for_platform(files, "linux-x64", P::Standard)[2], files[2]);

  // Returns the bare file name with its own letter case, although the matching ignores case.
  EXPECT_EQ(ov::normalize_mod_name("mods/DistantHorizons-2.3.jar"), "DistantHorizons-2.3.jar");
  EXPECT_EQ(ov::normalize_mod_name("mods\\DistantHorizons_neoforge-2.3.2.jar"),
            "DistantHorizons_neoforge-2.3.2.jar");
  EXPECT_EQ(ov::normalize_mod_name("mods/sodium.jar"), std::nullopt);
  // The prefix would match, but the name is not valid UTF-8, so there is no result.
  EXPECT_EQ(ov::normalize_mod_name("mods/distanthorizons-\xff.jar"), std::nullopt);
}

}  // namespace
