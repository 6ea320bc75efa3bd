// The launch's jar re-check on one fixture install, and the masking of logged command lines.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/file_hash.hpp"
#include "launch/command_line_redaction.hpp"
#include "launch/jar_integrity.hpp"
#include "platform/log/log.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ov::ManifestFile;
using ov::PerformanceProfile;
using ov::launch::verify_jar_integrity;

// An install with a library, three mods (one written with a backslash and in capitals, one Distant Horizons
// jar), a file that is no jar and a jar for another platform.
struct Fixture {
  // Declared first because the two folders below are initialized from its path.
  ov::test::TempDir dir;
  fs::path install = dir.path() / "install";
  fs::path game = dir.path() / "game";
  std::vector<ManifestFile> files;

  // The order of the entries matters: tests address the library as files[0] and sodium.jar as
  // files[1], and remove the four real jars by erasing the first four. Libraries live under
  // install, mods under game.
  Fixture() {
    add("libraries/a/lib.jar", install / "libraries/a/lib.jar", "lib bytes");
    add("mods/sodium.jar", game / "mods/sodium.jar", "sodium bytes");
    // The manifest path and the file on disk use different separators, so the check must convert
    // the backslash to find the file and must recognise .JAR as a jar.
    add("mods\\Upper.JAR", game / "mods/Upper.JAR", "upper bytes");
    add("mods/DistantHorizons-2.3.jar", game / "mods/DistantHorizons-2.3.jar", "dh bytes");
    // This entry and the next have no digest and no file on disk, so the check would refuse them
    // if it did not skip them.
    files.push_back({"config/x.toml", "", 1, "u", std::nullopt});
    files.push_back({"mods/windows-only.jar", "", 1, "u", std::vector<std::string>{"windows-x64"}});
  }
  void add(const std::string& path, const fs::path& file, const std::string& bytes) {
    ov::test::write_file(file, bytes);
    // The digest is computed from the file just written, so every added entry starts out matching.
    // The empty platform list limits nothing: these jars are all checked.
    files.push_back({path, *ov::sha256_file_hex(file), bytes.size(), "u", std::vector<std::string>{}});
  }
  ov::Result<std::size_t> check(PerformanceProfile profile = PerformanceProfile::Standard) const {
    return verify_jar_integrity(install, game, files, profile);
  }
};

TEST(JarIntegrity, EveryJarCheckedInOnePass) {
  Fixture f;
  // An upper-case digest with whitespace around it must still match, so the comparison has to trim
  // and ignore case.
  for (char& c : f.files[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  f.files[0].sha256 = " " + f.files[0].sha256 + "\t";
  ov::log::Capture capture;
  auto checked = f.check();
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_EQ(*checked, 4u);
  // The total is the sum of the four contents: 9 + 12 + 11 + 8 = 40 bytes.
  EXPECT_TRUE(capture.contains(ov::log::Level::Info,
                               "F-5: 4 jar(s) re-vérifié(s) en parallèle contre le manifest signé au lancement (40 "
                               "octets)."));

  // lowEnd: the Distant Horizons jar may be missing.
  fs::remove(f.game / "mods/DistantHorizons-2.3.jar");
  // The missing jar is skipped and not counted, leaving three. Under the standard profile the same
  // absence is an error, as a case in Refusals shows.
  EXPECT_EQ(f.check(PerformanceProfile::LowEnd), 3u);

  Fixture none;
  // Leaves only the config file and the jar for the other platform.
  none.files.erase(none.files.begin(), none.files.begin() + 4);
  // The first check already logged an F-5 line, which would make the final assertion fail.
  capture.clear();
  // Having no jar to check is a success with count 0, and no summary is logged.
  EXPECT_EQ(none.check(), 0u);
  EXPECT_FALSE(capture.contains(ov::log::Level::Info, "F-5"));
}

TEST(JarIntegrity, Refusals) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    // A function rather than a string, because some messages contain the temporary game folder,
    // which exists only once the fixture is built.
    std::function<std::string(const Fixture&)> text;
  };
  const std::string repair = ". Réparez le modpack avant de lancer.";
  auto unsafe = [](const char* path) {
    return [path](Fixture& f) {
      // Puts a real file where mods/../x.jar would resolve, so the refusal must come from the form
      // of the path and not from a missing file.
      ov::test::write_file(f.install / "x.jar", "exists");
      // Goes in after the intact library, so the walk passes one good entry before it reaches this
      // one.
      f.files.insert(f.files.begin() + 1, {path, "ab", 1, "u", {}});
    };
  };
  auto unsafe_text = [](const char* path) {
    return [path](const Fixture&) {
      return std::string("Chemin de jar non sûr dans le manifest: « ") + path + " » — lancement refusé.";
    };
  };
  const Case cases[] = {
      {"flipped byte", [](Fixture& f) { ov::test::write_file(f.game / "mods/sodium.jar", "sodium bytez"); },
       [](const Fixture&) {
         // "bytez" has the same length as "bytes", so only the hash can reveal the change, not the
         // size.
         return std::string("Intégrité compromise: le jar « mods/sodium.jar » ne correspond pas au manifest signé (1 "
                            "fichier(s) concerné(s)). Réparez le modpack avant de lancer.");
       }},
      {"deleted library", [](Fixture& f) { fs::remove(f.install / "libraries/a/lib.jar"); },
       [&](const Fixture&) { return "Jar manquant: « libraries/a/lib.jar »" + repair; }},
      {"deleted mod, custom game folder", [](Fixture& f) { fs::remove(f.game / "mods/Upper.JAR"); },
       [](const Fixture& f) {
         return "Jar manquant: « mods\\Upper.JAR » (dossier de jeu personnalisé : " + f.game.string() +
                "). Réparez le modpack ou réinitialisez le dossier de jeu du profil.";
       }},
      {"deleted mod, game folder is the install",
       [](Fixture& f) {
         // The trailing slash makes the text differ from install although the folder is the same;
         // the message must still leave out the custom game folder note.
         f.game = f.install.string() + "/";
         // sodium.jar is placed in the new game folder so that Upper.JAR is the first file found
         // missing.
         ov::test::write_file(f.install / "mods/sodium.jar", "sodium bytes");
       },
       [&](const Fixture&) { return "Jar manquant: « mods\\Upper.JAR »" + repair; }},
      {"a missing file stops the walk at its place",
       [](Fixture& f) {
         fs::remove(f.install / "libraries/a/lib.jar");
         // The blank digest is an error as well, but it belongs to the second entry; the missing
         // library comes first in the manifest and is the one reported.
         f.files[1].sha256 = " \t ";
       },
       [&](const Fixture&) { return "Jar manquant: « libraries/a/lib.jar »" + repair; }},
      {"missing file reported before any jar is hashed",
       [](Fixture& f) {
         // The damaged jar stands earlier in the manifest than the missing one, yet the missing
         // one is reported: presence is checked for all jars before any content is hashed.
         ov::test::write_file(f.game / "mods/sodium.jar", "sodium bytez");
         fs::remove(f.game / "mods/DistantHorizons-2.3.jar");
       },
       [](const Fixture& f) {
         return "Jar manquant: « mods/DistantHorizons-2.3.jar » (dossier de jeu personnalisé : " + f.game.string() +
                "). Réparez le modpack ou réinitialisez le dossier de jeu du profil.";
       }},
      {"blank digest", [](Fixture& f) { f.files[1].sha256 = " \t "; },
       [](const Fixture&) {
         return std::string("Manifest signé mais SHA-256 vide pour le jar « mods/sodium.jar » — lancement refusé.");
       }},
      {"climbing path", unsafe("mods/../x.jar"), unsafe_text("mods/../x.jar")},
      {"absolute path", unsafe("/etc/x.jar"), unsafe_text("/etc/x.jar")},
      {"drive prefix", unsafe("C:x.jar"), unsafe_text("C:x.jar")},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.change(f);
    auto result = f.check();
    ASSERT_FALSE(result) << c.name;
    // The expected text is built after the change, since a change may have replaced f.game.
    EXPECT_EQ(result.error().text(), c.text(f)) << c.name;
  }
}

TEST(CommandLineRedaction, Table) {
  using Args = std::vector<std::string>;
  // The value is either the next argument or the part after the first =, so xuid=1=2 is masked as
  // a whole. A masked argument is not read as an option itself: after --xuid, --uuid is replaced
  // and "value" stays. A name at the very end has nothing to mask, and the name must match in
  // full, so accessTokenX is left alone.
  const std::pair<Args, Args> cases[] = {
      {{"--accessToken", "tok", "--uuid", "u"}, {"--accessToken", "<REDACTED>", "--uuid", "<REDACTED>"}},
      {{"--client_id=abc"}, {"--client_id=<REDACTED>"}},
      {{"-ACCESSTOKEN=abc"}, {"-ACCESSTOKEN=<REDACTED>"}},
      {{"xuid=1=2"}, {"xuid=<REDACTED>"}},
      {{"--AccessToken", "tok"}, {"--AccessToken", "tok"}},
      {{"--xuid", "--uuid", "value"}, {"--xuid", "<REDACTED>", "value"}},
      {{"--username", "Steve", "--clientId"}, {"--username", "Steve", "--clientId"}},
      {{"-Dtoken=x", "--accessTokenX=y"}, {"-Dtoken=x", "--accessTokenX=y"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ov::launch::redact_command_line(in), out);
}

// The credentials are masked by value, wherever the version JSON put them; short values are no credentials.
TEST(CommandLineRedaction, KnownValuesWhereverTheyStand) {
  using Args = std::vector<std::string>;
  // "offline" is short enough to be ordinary text; masking it would garble the path /offline/game
  // below.
  const Args secrets = {"eyJtoken.part.sig", "0123456789abcdef", "offline", ""};
  // Only the secret itself is replaced, wherever it stands in an argument, and the text around it
  // remains. One argument may contain several secrets, as the --session case shows.
  const std::pair<Args, Args> cases[] = {
      {{"--session", "token:eyJtoken.part.sig:0123456789abcdef"}, {"--session", "token:<REDACTED>:<REDACTED>"}},
      {{"--auth", "eyJtoken.part.sig"}, {"--auth", "<REDACTED>"}},
      {{"-Dauth.token=eyJtoken.part.sig", "${x}eyJtoken.part.sig${y}"}, {"-Dauth.token=<REDACTED>", "${x}<REDACTED>${y}"}},
      {{"--profile", "{\"id\":\"0123456789abcdef\"}"}, {"--profile", "{\"id\":\"<REDACTED>\"}"}},
      {{"--gameDir", "/offline/game"}, {"--gameDir", "/offline/game"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ov::launch::redact_command_line(in, secrets), out);
}

}  // namespace
