// Platform rules, Maven paths, class path files and the extraction of native libraries.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "launch/library_resolver.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace ov::launch;
using ov::test::TempDir;

// The system and architecture are passed in, so the table gives the same answers on any machine.
TEST(Rules, Table) {
  struct Case {
    const char* value;
    const char* arch;
    bool allowed;
  };
  // The last rule that applies decides: allow followed by a disallow for Linux refuses, while a
  // disallow followed by `7` allows, because a malformed rule counts as an allow. A missing or
  // non-list `rules` allows, but an empty list refuses. The system name is case-sensitive and its
  // version pattern is not consulted. `x64` and `x86_64` are treated as one architecture, and a
  // rule that asks for a feature does not apply.
  const Case cases[] = {
      {R"({})", "x64", true},
      {R"("text")", "x64", true},
      {R"({"rules": "x"})", "x64", true},
      {R"({"rules": []})", "x64", false},
      {R"({"rules": [{"action": "allow"}]})", "x64", true},
      {R"({"rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "linux"}}]})", "x64", false},
      {R"({"rules": [{"action": "allow", "os": {"name": "osx"}}]})", "x64", false},
      {R"({"rules": [{"action": "allow", "os": {"name": "Linux"}}]})", "x64", false},
      {R"({"rules": [{"action": "allow", "os": {"name": "linux", "version": "^99\\."}}]})", "x64", true},
      {R"({"rules": [{"action": "allow", "features": {"is_demo_user": true}}]})", "x64", false},
      {R"({"rules": [{"action": "allow", "os": {"arch": "x86_64"}}]})", "x64", true},
      {R"({"rules": [{"action": "allow", "os": {"arch": "x64"}}]})", "x86_64", true},
      {R"({"rules": [{"action": "allow", "os": {"arch": "x86"}}]})", "x64", false},
      {R"({"rules": [{"action": "allow", "os": {"arch": "arm64"}}]})", "x64", false},
      {R"({"rules": [{"os": {"name": "linux"}}]})", "x64", true},
      {R"({"rules": [{"action": 3}]})", "x64", true},
      {R"({"rules": [{"action": "allow", "os": "linux"}]})", "x64", true},
      {R"({"rules": [{"action": "disallow"}, 7]})", "x64", true},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_allow(json::parse(c.value), "linux", c.arch), c.allowed) << c.value;
}

TEST(MavenPath, Table) {
  // Only the group's dots become folders. An empty fourth part counts as no classifier, a fifth
  // part is ignored, and fewer than three parts give no path.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"},
      {"com.mojang:brigadier:1.2.9", "com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar"},
      {"a.b:c:1:", "a/b/c/1/c-1.jar"},
      {"a:c:1:x:y", "a/c/1/c-1-x.jar"},
      {"a:c", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [coordinate, path] : cases) EXPECT_EQ(maven_coordinate_to_path(coordinate), path) << coordinate;
}

TEST(Libraries, ResolvedInOrderWithoutNativesOrRefusedPlatforms) {
  // An explicit artifact path comes before the coordinate, so `a:c:2`, which has only a URL, falls
  // back to its Maven path. The repeated entry is kept here; duplicates are removed later, by
  // `collect_library_files`.
  const json version = json::parse(R"({"libraries": [
    {"name": "a:b:1", "downloads": {"artifact": {"path": "custom/b.jar"}}},
    {"name": "a:c:2", "downloads": {"artifact": {"url": "x"}}},
    {"name": "a:n:1", "natives": {"linux": "natives-linux"}},
    {"name": "a:mac:1", "rules": [{"action": "allow", "os": {"name": "osx"}}]},
    {"name": "a:b:1", "downloads": {"artifact": {"path": "custom/b.jar"}}}
  ]})");
  auto paths = resolve_library_paths(version);
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{"custom/b.jar", "a/c/2/c-2.jar", "custom/b.jar"}));

  // Three ways to have no path: no name at all, an entry that is not an object, and a coordinate
  // without a version.
  for (const char* bad : {R"({"libraries": [{}]})", R"({"libraries": [3]})", R"({"libraries": [{"name": "a:b"}]})"}) {
    auto refused = resolve_library_paths(json::parse(bad));
    ASSERT_FALSE(refused) << bad;
    // `rfind` from position 0 tests for a prefix, because the text after it differs for each
    // entry.
    EXPECT_EQ(refused.error().text().rfind("Bibliothèque non résolvable (ni `downloads.artifact.path` ni `name` "
                                           "Maven): ",
                                           0),
              0u);
  }
  // The message ends with the refused entry as compact JSON.
  EXPECT_EQ(resolve_library_paths(json::parse(R"({"libraries": [{"name": "a:b"}]})")).error().text(),
            "Bibliothèque non résolvable (ni `downloads.artifact.path` ni `name` Maven): {\"name\":\"a:b\"}");
}

// A library must name a file below the libraries folder, whichever key gives its path. A native jar is
// refused before the natives folder is touched, though the jar outside exists and holds a library.
TEST(Libraries, PathsLeadingOutOfTheFolderAreRefused) {
  TempDir dir;
  const fs::path install = dir.path() / "install";
  const fs::path libs = install / "libraries";
  const fs::path natives = install / "versions/1.21/natives";
  const std::string outside = (dir.path() / "outside/evil.jar").string();
  ov::test::write_zip(outside, {{"libevil.so", "evil"}});
  const json lwjgl_natives = {{"linux", "natives-linux"}};
  // Builds a library whose native jar is given through `classifiers`, the one form where the path
  // is read from the selected classifier's entry.
  const auto classifier = [&](const std::string& path) {
    return json{{"name", "org.lwjgl:lwjgl:3.3.3"},
                {"natives", lwjgl_natives},
                {"downloads", {{"classifiers", {{"natives-linux", {{"path", path}}}}}}}};
  };
  struct Case {
    json library;
    // The path as it must appear in the message: after the coordinate has been turned into a path,
    // but before any `..` is resolved.
    std::string path;
    bool native;
  };
  // `org:..:..` shows how a coordinate can climb: the artifact and version become folders of their
  // own, giving `org/../../`. The string with a zero byte needs its length of 7, since otherwise
  // construction would stop after `a.jar`. The last four fields of interest are native rows, which
  // give their path through a classifier, a coordinate or an artifact.
  const Case cases[] = {
      {{{"downloads", {{"artifact", {{"path", "/etc/outside.jar"}}}}}}, "/etc/outside.jar", false},
      {{{"downloads", {{"artifact", {{"path", "../../outside.jar"}}}}}}, "../../outside.jar", false},
      {{{"downloads", {{"artifact", {{"path", "a/../../b.jar"}}}}}}, "a/../../b.jar", false},
      {{{"downloads", {{"artifact", {{"path", std::string("a.jar\0b", 7)}}}}}}, std::string("a.jar\0b", 7), false},
      {{{"name", "org:..:.."}}, "org/../../..-...jar", false},
      {{{"name", "..:..:1"}}, "///../1/..-1.jar", false},  // the group's dots are separators: an absolute path
      {classifier(outside), outside, true},
      {classifier("../../outside/evil.jar"), "../../outside/evil.jar", true},
      {{{"name", "org:..:.."}, {"natives", lwjgl_natives}}, "org/../../..-..-natives-linux.jar", true},
      {{{"name", "g:a:1:natives-linux"}, {"downloads", {{"artifact", {{"path", outside}}}}}}, outside, true},
      {{{"name", "..:a:1:natives-linux"}}, "///a/1/a-1-natives-linux.jar", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library.dump());
    const json version{{"libraries", {c.library}}};
    if (c.native) {
      // Put back before each native row, so that its survival shows the refusal came before the
      // folder was emptied.
      ov::test::write_file(natives / "keep.so", "k");
      auto refused = extract_natives(version, install, libs, natives);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().text(), "Chemin de bibliothèque invalide dans le version JSON: " + c.path);
      EXPECT_EQ(ov::test::read_file(natives / "keep.so"), "k");
      EXPECT_FALSE(fs::exists(natives / "libevil.so"));
    } else {
      // Paths for ordinary jars are refused while the list is being built, so no file needs to
      // exist for these rows.
      auto refused = resolve_library_paths(version);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().text(), "Chemin de bibliothèque invalide dans le version JSON: " + c.path);
    }
  }
  // Dots inside a name are no parent folder.
  auto dotted = resolve_library_paths(json::parse(R"({"libraries": [{"name": "a..b:c..d:1..2"}]})"));
  // The group `a..b` turns into `a//b`, with an empty segment, while `c..d` and `1..2` stay whole.
  // Only a segment that is exactly `..` would lead upwards.
  ASSERT_TRUE(dotted) << dotted.error().text();
  EXPECT_EQ(*dotted, std::vector<std::string>{"a//b/c..d/1..2/c..d-1..2.jar"});
}

TEST(Libraries, ListedTwiceLandsOnceAndMissingAreReported) {
  TempDir dir;
  const fs::path libs = dir.path() / "libraries";
  ov::test::write_file(libs / "a/b.jar", "b");
  ov::test::write_file(libs / "c/d.jar", "d");
  fs::create_directories(libs / "link");
  // A second name for the same jar. It has to be recognised by its resolved path, as its text
  // differs from `a/b.jar`.
  fs::create_symlink(libs / "a/b.jar", libs / "link/b.jar");
  // The link exists but its target does not, so it belongs with the missing files.
  fs::create_symlink(libs / "gone.jar", libs / "dangling.jar");
  auto files = collect_library_files({"a/b.jar", "c/d.jar", "link/b.jar", "a/b.jar", "x/y.jar", "dangling.jar"},
                                     libs);
  // The temporary folder may itself be reached through a link, so the expected paths are resolved
  // in the same way as the found ones.
  const fs::path canon = fs::canonical(libs);
  EXPECT_EQ(files.existing, (std::vector<fs::path>{canon / "a/b.jar", canon / "c/d.jar"}));
  // Missing files keep the path as it was joined, because there is no file to resolve.
  EXPECT_EQ(files.missing, (std::vector<fs::path>{libs / "x/y.jar", libs / "dangling.jar"}));
  EXPECT_EQ(join_classpath(files.existing), (canon / "a/b.jar").string() + ":" + (canon / "c/d.jar").string());
  EXPECT_EQ(join_classpath({}), "");
}

// Gives each test its own install tree. The natives folder lies inside the install folder because
// extraction refuses to clear one that resolves elsewhere.
class Natives : public ::testing::Test {
 protected:
  fs::path install() const { return dir_.path() / "install"; }
  fs::path libs() const { return install() / "libraries"; }
  fs::path natives() const { return install() / "versions/1.21/natives"; }
  // Walks subfolders and keeps relative names, so an entry extracted with its folders, or a folder
  // itself, would show up as an extra name.
  std::set<std::string> natives_listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(natives())) names.insert(e.path().lexically_relative(natives()).string());
    return names;
  }
  TempDir dir_;
};

// Selects two jars on 64-bit x86 Linux, in this order: the first through `${arch}`, which becomes
// `x64` and so finds the key `natives-linux-x64`, the second through the classifier in its
// coordinate. The macOS rule excludes the third, and the fourth is an ordinary library.
const json kNativeVersion = json::parse(R"({"libraries": [
  {"name": "org.lwjgl:lwjgl:3.3.3", "natives": {"linux": "natives-linux-${arch}"},
   "downloads": {"classifiers": {"natives-linux-x64": {"path": "org/lwjgl/lwjgl-natives.jar"}}}},
  {"name": "org.lwjgl:glfw:3.3.3:natives-linux"},
  {"name": "org.lwjgl:mac:3.3.3:natives-linux", "rules": [{"action": "allow", "os": {"name": "osx"}}]},
  {"name": "com.example:plain:1"}
]})");

TEST_F(Natives, HostileJarExtractsFlatIntoTheFolderOnly) {
  // Entries are chosen by their final extension and written under their bare file name. That is
  // why the `.dll` is taken even on Linux, `libglfw.dylib.txt` and the manifest are not, and the
  // `folder.so/` entry produces nothing.
  ov::test::write_zip(libs() / "org/lwjgl/lwjgl-natives.jar", {{"META-INF/MANIFEST.MF", "m"},
                                                                {"linux/x64/org/lwjgl/liblwjgl.so", "lwjgl"},
                                                                {"windows/lwjgl.dll", "dll"},
                                                                {"../../escape.so", "up"},
                                                                {"/abs/rooted.so", "abs"},
                                                                {"folder.so/", ""},
                                                                {"libshared.so", "first"},
                                                                {"libglfw.dylib.txt", "no"}});
  ov::test::write_zip(libs() / "org/lwjgl/glfw/3.3.3/glfw-3.3.3-natives-linux.jar",
                      {{"libshared.so", "second"}, {"x/libglfw.so", "glfw"}});
  // Left over from an earlier launch; it must be gone from the listing below, since the folder is
  // emptied before extraction.
  ov::test::write_file(natives() / "stale.so", "old");

  auto count = extract_natives(kNativeVersion, install(), libs(), natives());
  ASSERT_TRUE(count) << count.error().text();
  // Counts writes, not files: five from the first jar and two from the second make seven, though
  // `libshared.so` is written twice and only six names remain.
  EXPECT_EQ(*count, 7u);
  EXPECT_EQ(natives_listing(), (std::set<std::string>{"liblwjgl.so", "lwjgl.dll", "escape.so", "rooted.so",
                                                      "libshared.so", "libglfw.so"}));
  // Jars are extracted in library order, so the later one overwrites.
  EXPECT_EQ(ov::test::read_file(natives() / "libshared.so"), "second");
  // Where `../../escape.so` would have landed if the path inside the jar had been followed from
  // the natives folder.
  EXPECT_FALSE(fs::exists(install() / "versions/escape.so"));
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.so"));
  EXPECT_FALSE(fs::exists("/abs/rooted.so"));
}

// A 4 KiB jar whose twelve entries share one 1 MiB stream: the extraction stops at its bound, having written
// no more than it.
TEST_F(Natives, BombStopsAtTheTotalBound) {
  std::vector<std::string> names;
  // Twelve entries of 1 MiB each unpack to 12 MiB, three times the bound used first.
  for (int i = 0; i < 12; ++i) names.push_back("lib" + std::to_string(i) + ".so");
  ov::test::write_overlapping_zip(libs() / "org/lwjgl/lwjgl-natives.jar", std::size_t{1} << 20, names);
  // Makes sure the archive itself is tiny, so a limit on its size on disk could not explain the
  // refusal.
  ASSERT_LT(fs::file_size(libs() / "org/lwjgl/lwjgl-natives.jar"), 8192u);
  ov::test::write_zip(libs() / "org/lwjgl/glfw/3.3.3/glfw-3.3.3-natives-linux.jar", {{"libglfw.so", "glfw"}});

  // Room for four whole entries; the fifth would go past it.
  const std::uint64_t bound = std::uint64_t{4} << 20;
  auto refused = extract_natives(kNativeVersion, install(), libs(), natives(), bound);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), natives_too_large_text(bound));
  EXPECT_TRUE(refused.error().text().starts_with(kNativesTooLargePrefix));
  // Sums what is really on disk, so that a partly written file would count too.
  std::uintmax_t written = 0;
  for (const auto& e : fs::directory_iterator(natives())) written += e.file_size();
  EXPECT_LE(written, bound);
  // The second jar comes after the refusal. Its small library would have fitted a fresh bound, so
  // the stop ends the whole call and not just one jar.
  EXPECT_FALSE(fs::exists(natives() / "libglfw.so"));

  // Under the bound the same jar extracts whole.
  auto whole = extract_natives(kNativeVersion, install(), libs(), natives(), std::uint64_t{13} << 20);
  ASSERT_TRUE(whole) << whole.error().text();
  // Twelve libraries from the first jar and one from the second. Together they need 12 MiB and 4
  // bytes, which is why the bound is 13 MiB.
  EXPECT_EQ(*whole, 13u);
  EXPECT_EQ(fs::file_size(natives() / "lib11.so"), std::uintmax_t{1} << 20);
}

TEST_F(Natives, LinkedFolderIsRefusedAndNothingDeleted) {
  ov::test::write_zip(libs() / "org/lwjgl/lwjgl-natives.jar", {{"a.so", "a"}});
  // Empty, and so not a valid zip. The expected error is about the folder, which shows the link is
  // checked before this jar is read.
  ov::test::write_file(libs() / "org/lwjgl/glfw/3.3.3/glfw-3.3.3-natives-linux.jar", "");
  const fs::path outside = dir_.path() / "outside";
  ov::test::write_file(outside / "keep.txt", "keep");
  // The second target lies inside the install folder, yet is refused as well: being below it is
  // not enough when the natives path resolves to another folder.
  for (const fs::path& target : {outside, libs()}) {
    fs::create_directories(natives().parent_path());
    // Removes the link from the previous pass, not the folder it points to. On the first pass
    // there is nothing to remove, which is no error.
    fs::remove(natives());
    fs::create_directory_symlink(target, natives());
    auto result = extract_natives(kNativeVersion, install(), libs(), natives());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Dossier natives hors du dossier d'installation — suppression refusée: " +
                                         natives().string() + " (résolu: " + fs::canonical(target).string() + ")");
  }
  EXPECT_EQ(ov::test::read_file(outside / "keep.txt"), "keep");
  // Had the link been followed when clearing, the libraries folder would have lost this jar.
  EXPECT_TRUE(fs::exists(libs() / "org/lwjgl/lwjgl-natives.jar"));
}

// With nothing to extract the folder is not emptied either, so natives already there survive and
// the call succeeds with zero.
TEST_F(Natives, NoSelectedJarLeavesTheFolderAlone) {
  ov::test::write_file(natives() / "keep.so", "k");
  auto count = extract_natives(json::parse(R"({"libraries": [{"name": "a:b:1"}]})"), install(), libs(), natives());
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(natives_listing(), (std::set<std::string>{"keep.so"}));
}

TEST_F(Natives, MissingOrBrokenJarFails) {
  // Neither jar exists yet; the error names the first in library order.
  auto missing = extract_natives(kNativeVersion, install(), libs(), natives());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open native jar " + (libs() / "org/lwjgl/lwjgl-natives.jar").string());
  // Now the file is there but is no archive, which moves the failure from opening the jar to
  // reading it and changes the message.
  ov::test::write_file(libs() / "org/lwjgl/lwjgl-natives.jar", "not a zip");
  auto broken = extract_natives(kNativeVersion, install(), libs(), natives());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "read native jar " + (libs() / "org/lwjgl/lwjgl-natives.jar").string());
}

}  // namespace
