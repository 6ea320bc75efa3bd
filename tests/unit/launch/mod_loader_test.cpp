// Version chains, their merge, and the launch plans of the vanilla and Forge-style loaders on fixture installs.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fixtures/game/loader_versions.hpp"
#include "fixtures/game/version_pairs.hpp"
#include "launch/library_resolver.hpp"
#include "launch/mod_loader/forge.hpp"
#include "launch/mod_loader/mod_loader.hpp"
#include "launch/mod_loader/version_chain.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace ov::mod_loader;
using ov::test::write_file;

// The child's plain fields win and the parent's unique ones stay. Downloads merge one key deep:
// the child's server entry replaces the parent's whole object, so "size" is gone, while client
// survives. Libraries and game arguments are joined, parent first.
TEST(VersionMerge, ChildOverParent) {
  const json parent = json::parse(R"({"id": "1.21.1", "mainClass": "vanilla.Main", "type": "release",
    "downloads": {"client": {"sha1": "p"}, "server": {"sha1": "s", "size": 1}},
    "libraries": [{"name": "a:p:1"}],
    "arguments": {"game": ["--pg"], "jvm": [], "other": 1}})");
  const json child = json::parse(R"({"id": "forge", "inheritsFrom": "1.21.1", "mainClass": "forge.Main",
    "downloads": {"server": {"sha1": "c"}},
    "libraries": [{"name": "a:c:1"}],
    "arguments": {"game": ["--cg"], "extra": [1]}})");
  // Among the arguments, game and jvm are the two lists that get joined. The empty jvm list leaves
  // no key behind, "extra" from the child is not carried over, and the parent's "other" stays.
  EXPECT_EQ(merge_version_json(parent, child), json::parse(R"({"id": "forge", "inheritsFrom": "1.21.1",
    "mainClass": "forge.Main", "type": "release",
    "downloads": {"client": {"sha1": "p"}, "server": {"sha1": "c"}},
    "libraries": [{"name": "a:p:1"}, {"name": "a:c:1"}],
    "arguments": {"game": ["--pg", "--cg"], "other": 1}})"));

  // No libraries in the child: the parent's stay; a non-array still writes an array back.
  EXPECT_EQ(merge_version_json(parent, json::parse(R"({"id": "x"})"))["libraries"], parent["libraries"]);
  // Reading a missing key through operator[] would give null here, so comparing with an empty
  // array also proves that the key was written.
  EXPECT_EQ(merge_version_json(json::parse("{}"), json::parse(R"({"libraries": 5})"))["libraries"], json::array());
  // Inputs that are not objects count as empty ones: no exception and no null, just an object
  // without keys, not even "libraries".
  EXPECT_EQ(merge_version_json(json::parse("[1]"), json::parse("2")), json::object());
  // Two empty lists join to nothing, and then even the parent's own jvm key goes. The arguments
  // object itself remains.
  EXPECT_EQ(merge_version_json(json::parse(R"({"arguments": {"jvm": []}})"), json::parse(R"({"arguments": {}})")),
            json::parse(R"({"arguments": {}})"));
}

// Where the loader names one of the game's libraries at another version, the loader's entry stays where its
// list puts it and the game's leaves; a key is group, artifact and classifier, a native classifier included.
TEST(VersionMerge, TheLoadersVersionOfALibraryDisplacesTheGames) {
  // Each entry holds the game's JSON, the loader's JSON and the full list of library paths
  // expected after the merge. The lists are compared as vectors, so a library that moves to
  // another place fails the test as surely as one that is missing or doubled.
  const std::tuple<std::string_view, std::string_view, std::vector<std::string>> pairs[] = {
      {ov::test::kGame1214Version,
       ov::test::kFabric01610Version,
       {"com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar",
        "net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar",
        "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
        "org/slf4j/slf4j-api/2.0.16/slf4j-api-2.0.16.jar", "org/ow2/asm/asm/9.7.1/asm-9.7.1.jar",
        "org/ow2/asm/asm-analysis/9.7.1/asm-analysis-9.7.1.jar", "org/ow2/asm/asm-commons/9.7.1/asm-commons-9.7.1.jar",
        "org/ow2/asm/asm-tree/9.7.1/asm-tree-9.7.1.jar", "org/ow2/asm/asm-util/9.7.1/asm-util-9.7.1.jar",
        "net/fabricmc/sponge-mixin/0.15.4+mixin.0.8.7/sponge-mixin-0.15.4+mixin.0.8.7.jar",
        "net/fabricmc/intermediary/1.21.4/intermediary-1.21.4.jar",
        "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar"}},
      {ov::test::kGame1165Version,
       ov::test::kForge36Version,
       {"com/mojang/brigadier/1.0.17/brigadier-1.0.17.jar", "org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2.jar",
        "net/minecraftforge/forge/1.16.5-36.2.20/forge-1.16.5-36.2.20.jar",
        "cpw/mods/modlauncher/8.1.3/modlauncher-8.1.3.jar",
        "org/apache/logging/log4j/log4j-api/2.15.0/log4j-api-2.15.0.jar",
        "org/apache/logging/log4j/log4j-core/2.15.0/log4j-core-2.15.0.jar",
        "net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar", "org/spongepowered/mixin/0.8.4/mixin-0.8.4.jar"}},
  };
  for (const auto& [game, loader, paths] : pairs) {
    // The merge only edits the library list. Rules are applied and paths derived by
    // resolve_library_paths, so this loop checks that the two agree on which entries count.
    const json merged = merge_version_json(json::parse(game), json::parse(loader));
    SCOPED_TRACE(merged["id"].get<std::string>());
    EXPECT_EQ(ov::launch::resolve_library_paths(merged).value(), paths);
    // The older way's natives declaration stays: the Forge JSON names no native.
    EXPECT_EQ(version_needs_natives(merged), json::parse(game)["id"] == "1.16.5");
  }

  // Entries kept, in order: "g<n>" the game's n-th, "l<n>" the loader's.
  struct Row {
    // Used as the failure message, so that a broken row can be told apart in the output.
    const char* name;
    // The bare library array as JSON text; the loop wraps it into a version object before merging.
    const char* game;
    const char* loader;
    std::vector<std::string> kept;
  };
  // Worked example, the natives declaration row: g1 has no classifier in its name, but its
  // "natives" maps linux to natives-linux, so its key equals that of l0 and it leaves. g0 is the
  // plain artifact and g2 carries natives-windows, both different keys, so they stay. The first
  // row differs from a displacement because the versions are equal: nothing is dropped when both
  // sides name the same one.
  const Row rows[] = {
      {"the same coordinates twice stay listed; the class path takes the first",
       R"([{"name": "com.mojang:brigadier:1.2.9"}, {"name": "org.slf4j:slf4j-api:2.0.16"}])",
       R"([{"name": "com.mojang:brigadier:1.2.9"}])", {"g0", "g1", "l0"}},
      {"a plain artifact beside its natives-linux jar",
       R"([{"name": "org.lwjgl:lwjgl:3.3.3"},
           {"name": "org.lwjgl:lwjgl:3.3.3:natives-linux", "rules": [{"action": "allow", "os": {"name": "linux"}}]}])",
       R"([{"name": "org.lwjgl:lwjgl:3.3.4"}])", {"g1", "l0"}},
      {"a natives-linux jar beside its plain artifact",
       R"([{"name": "org.lwjgl:lwjgl:3.3.3"},
           {"name": "org.lwjgl:lwjgl:3.3.3:natives-linux", "rules": [{"action": "allow", "os": {"name": "linux"}}]}])",
       R"([{"name": "org.lwjgl:lwjgl:3.3.4:natives-linux"}])", {"g0", "l0"}},
      {"a natives declaration is its Linux classifier's key",
       R"([{"name": "org.lwjgl:lwjgl:3.2.2"},
           {"name": "org.lwjgl:lwjgl:3.2.2", "natives": {"linux": "natives-linux", "windows": "natives-windows"}},
           {"name": "org.lwjgl:lwjgl:3.2.2:natives-windows"}])",
       R"([{"name": "org.lwjgl:lwjgl:3.3.1:natives-linux", "rules": [{"action": "allow", "os": {"name": "linux"}}]}])",
       {"g0", "g2", "l0"}},
      {"two classifiers of one artifact",
       R"([{"name": "net.neoforged:neoforge:21.1.248:universal"}, {"name": "net.neoforged:neoforge:21.1.248:client"}])",
       R"([{"name": "net.neoforged:neoforge:21.1.249:client"}])", {"g0", "l0"}},
      {"a loader entry refused on Linux displaces nothing", R"([{"name": "org.ow2.asm:asm:9.6"}])",
       R"([{"name": "org.ow2.asm:asm:9.7.1", "rules": [{"action": "allow", "os": {"name": "osx"}}]}])", {"g0", "l0"}},
  };
  for (const auto& row : rows) {
    const json game = json::parse(row.game);
    const json loader = json::parse(row.loader);
    json kept = json::array();
    // The letter picks the side and the rest is the index, so "g1" is game[1]. Copying the real
    // entries means that rules and natives are compared too, not just names. at() throws on an
    // index outside the array, so a mistyped row cannot pass quietly.
    for (const std::string& at : row.kept) kept.push_back((at[0] == 'g' ? game : loader).at(std::stoul(at.substr(1))));
    // A braced list whose items are pairs starting with a string becomes a JSON object, so each
    // argument here is {"libraries": [...]}.
    EXPECT_EQ(merge_version_json({{"libraries", game}}, {{"libraries", loader}})["libraries"], kept) << row.name;
  }
}

// The id inside assetIndex goes first, but only if it is a string: the number 3 is passed over for
// "assets". With neither field present the answer is "legacy".
TEST(VersionMerge, AssetIndexAndLoaderChoice) {
  EXPECT_EQ(asset_index_id(json::parse(R"({"assetIndex": {"id": "17"}, "assets": "x"})")), "17");
  EXPECT_EQ(asset_index_id(json::parse(R"({"assetIndex": {"id": 3}, "assets": "x"})")), "x");
  EXPECT_EQ(asset_index_id(json::parse(R"({"assetIndex": {"id": ""}})")), "");
  EXPECT_EQ(asset_index_id(json::parse(R"({})")), "legacy");
  // Pairs of manifest type and expected loader name. Letter case does not matter, and a type
  // without a loader of its own, such as "quilt", gets the vanilla loader instead of an error.
  const std::pair<const char*, const char*> loaders[] = {
      {"NeoForge", "neoforge"}, {"forge", "forge"}, {"Fabric", "fabric"}, {"quilt", "vanilla"}, {"", "vanilla"}};
  for (const auto& [type, name] : loaders) EXPECT_EQ(select_mod_loader(type).name(), name) << type;
}

// An install on disk with one game version, two loader versions that inherit from it, and an old
// version on its own. GoogleTest builds a new fixture object and runs SetUp for each test, so a
// test may rewrite versions or delete jars without affecting the next. Most tests go through
// plan(), which loads the version chain, picks the loader by type and asks it for the launch plan.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // canonical() needs a path that exists, so it is applied to the temporary directory and
    // "install" is appended afterwards. Expected paths and error texts are built from root_ and
    // compared as text, so a symbolic link in the temporary path must be resolved once, here.
    root_ = fs::canonical(dir_.path()) / "install";
    // Several entries are here to be left out: the natives-windows jar and the osx argument fail
    // their rules on Linux, and --demo asks for a feature that the tests do not turn on. The
    // jinput entry declares natives the older way: it makes a plan need natives, yet adds no jar
    // to the class path, which is why no jinput file is written and none is reported missing.
    write_version("1.21.1", R"({"id": "1.21.1", "mainClass": "net.minecraft.client.main.Main",
      "assetIndex": {"id": "17"},
      "libraries": [
        {"name": "com.mojang:brigadier:1.2.9"},
        {"name": "org.lwjgl:lwjgl:3.3.3"},
        {"name": "org.lwjgl:lwjgl:3.3.3:natives-linux", "rules": [{"action": "allow", "os": {"name": "linux"}}]},
        {"name": "org.lwjgl:lwjgl:3.3.3:natives-windows", "rules": [{"action": "allow", "os": {"name": "windows"}}]},
        {"name": "org.old:jinput:2.0", "natives": {"linux": "natives-linux"}}
      ],
      "arguments": {
        "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
                 {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"}],
        "jvm": [{"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
                {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": ["-Dnatives=${natives_directory}"]},
                "-cp", "${classpath}"]}})");
    // The -p value has spaces around its separators and a separator at the end, so reading it
    // takes trimming and dropping the empty tail. Its securejarhandler lies under moved/, not
    // where the library entry puts it, and that library must still be recognised as a module jar.
    // No file is written under moved/, so a plan must not require it. Brigadier repeats the
    // parent's coordinates and should reach the class path once.
    write_version("neoforge-21.1.1", R"({"id": "neoforge-21.1.1", "inheritsFrom": "1.21.1",
      "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
      "libraries": [
        {"name": "cpw.mods:bootstraplauncher:2.0.2"},
        {"name": "cpw.mods:securejarhandler:3.0.8"},
        {"name": "net.neoforged:loader:4.0"},
        {"name": "com.mojang:brigadier:1.2.9"}
      ],
      "arguments": {"game": ["--fml.neoForgeVersion", "21.1.1"],
        "jvm": ["-p", "${library_directory}/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar${classpath_separator} ${library_directory}/moved/securejarhandler-3.0.8.jar ${classpath_separator}",
                "--add-modules", "ALL-MODULE-PATH", "-DlibraryDirectory=${library_directory}"]}})");
    // Uses the long spelling --module-path, and ends with a -p that has no value after it, so code
    // that looks at the next argument must check that there is one. The "jar" field names the game
    // version whose jar is launched; no forge-47.jar is ever written.
    write_version("forge-47", R"({"id": "forge-47", "inheritsFrom": "1.21.1", "jar": "1.21.1",
      "mainClass": "net.minecraftforge.bootstrap.ForgeBootstrap",
      "libraries": [{"name": "net.minecraftforge:forge:47.0"}],
      "arguments": {"game": ["--launchTarget", "forgeclient"],
        "jvm": ["--module-path", "${library_directory}/net/minecraftforge/forge/47.0/forge-47.0.jar", "-p"]}})");
    // The older single-string form of the game arguments. The double space and the tab are
    // deliberate: splitting must treat a run of white space as one break.
    write_version("old", R"({"id": "old", "mainClass": "net.minecraft.client.Minecraft", "libraries": [],
      "minecraftArguments": "--username ${auth_player_name}  --session ${auth_access_token}\t--version ${version_name}"})");
    // Library resolution finds these by path, and their content does not matter to the plans. The
    // three under net/minecraft/client appear in no version JSON: the Forge plan has to find the
    // first two on disk and leave other.jar out.
    for (const char* jar : {"com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
                            "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
                            "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
                            "cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar",
                            "net/neoforged/loader/4.0/loader-4.0.jar", "net/minecraftforge/forge/47.0/forge-47.0.jar",
                            "net/minecraft/client/1.21.1-20240101/client-1.21.1-20240101-srg.jar",
                            "net/minecraft/client/extra/client-extra-srg.jar", "net/minecraft/client/nojar/other.jar"})
      write_file(lib(jar), "jar");
    // The game jar sits at versions/<id>/<id>.jar. The loader versions get none of their own and
    // launch with the jar of 1.21.1.
    write_file(root_ / "versions/1.21.1/1.21.1.jar", "game");
    write_file(root_ / "versions/old/old.jar", "game");
  }

  void write_version(const std::string& id, const std::string& text) {
    write_file(root_ / "versions" / id / (id + ".json"), text);
  }
  fs::path lib(const std::string& relative) const { return root_ / "libraries" / relative; }

  // launch.main_class is left alone, so a plan takes the main class of the version JSON unless the
  // test sets one. The loader string is passed on as given, which lets tests use mixed case.
  ov::ModpackManifest manifest(const std::string& version_id, const std::string& loader) const {
    ov::ModpackManifest m;
    m.version = "2.4.0";
    m.channel = "stable";
    m.mod_loader.type = loader;
    m.launch.version_id = version_id;
    m.server.host = "play.example.test";
    m.server.port = 25565;
    return m;
  }

  // The user name and token set here come back in the expected game arguments. The natives
  // directory depends on the manifest's version id, so each version gets its own, while the asset
  // index is fixed at "17" whatever version is loaded.
  ov::launch::PlaceholderMap placeholders(const ov::ModpackManifest& m) const {
    ov::launch::AuthState auth;
    auth.mode = "microsoft";
    auth.username = "Steve";
    auth.uuid = "u-1";
    auth.access_token = "tok";
    return ov::launch::build_placeholder_map(
        m, auth,
        {root_, root_ / "assets", "17", root_ / "libraries", natives_dir_for(root_, m), m.launch.version_id});
  }

  // An error in loading the chain is returned with its own text, before any loader is chosen. The
  // same version can be planned with different loader types, which the refusal cases use to
  // compare their messages.
  ov::Result<LaunchPlan> plan(const ov::ModpackManifest& m) const {
    auto version = load_version_profile(root_, m.launch.version_id);
    if (!version) return ov::fail(version.error());
    return select_mod_loader(m.mod_loader.type).prepare_launch(root_, m, *version, placeholders(m));
  }

  static std::string join(const std::vector<fs::path>& paths) { return ov::launch::join_classpath(paths); }

  ov::test::TempDir dir_;
  // Lies inside dir_, not equal to it, so that tests can put files beside the install to stand for
  // the outside.
  fs::path root_;
};

// Covers cycles, unreadable files and parent names that are refused. The whole text of each error
// is compared. In a cycle it names the id that is met a second time: loading "a" goes a, b, then a
// again, so "a" is reported.
TEST_F(Install, ChainErrorsNameTheStep) {
  write_version("self", R"({"inheritsFrom": "self"})");
  write_version("a", R"({"inheritsFrom": "b"})");
  write_version("b", R"({"inheritsFrom": "a"})");
  write_version("broken", "{");
  write_version("orphan", R"({"inheritsFrom": "nowhere"})");
  // Parents that would be read outside the versions folder; a sound parent file sits where each would lead.
  const fs::path outside = dir_.path() / "outside";
  // A version id leads to versions/<id>/<id>.json. Joining an absolute path replaces what stands
  // before it, so the absolute parent would end at this file, and so would ../../outside/p once
  // its dots are resolved. Because the file exists and parses, only a check of the name itself can
  // produce the expected error.
  write_file(outside / "p.json", R"({"mainClass": "Outside"})");
  // This write also creates the directory outside/p, which the climbing path has to pass through
  // for its dots to resolve on disk.
  write_file(outside / "p" / "p.json", R"({"mainClass": "Outside"})");
  write_file(root_ / "...json", R"({"mainClass": "Outside"})");  // where ".." alone would lead
  // The separator case never leaves the versions folder once its dots are resolved, and is refused
  // all the same: the rule is about the name, not about where it leads. The NUL case gives its
  // length, 6 characters + the NUL + "x" = 8; without it the string would end at the NUL and
  // become the valid name 1.21.1.
  const std::pair<const char*, std::string> parents[] = {
      {"absolute", (outside / "p").string()}, {"climbing", "../../outside/p"},
      {"separator", "1.21.1/../1.21.1"},      {"backslash", "a\\b"},
      {"nul", std::string("1.21.1\0x", 8)},   {"dotdot", ".."},
  };
  // dump() escapes the backslash and the NUL, so the files are valid JSON and the loader gets the
  // parent name back unchanged.
  for (const auto& [id, parent] : parents) write_version(id, json{{"inheritsFrom", parent}}.dump());
  const std::pair<const char*, std::string> cases[] = {
      {"self", "Cycle détecté dans la chaîne inheritsFrom: self"},
      {"a", "Cycle détecté dans la chaîne inheritsFrom: a"},
      {"broken", "JSON invalide: " + (root_ / "versions/broken/broken.json").string()},
      {"orphan", "Lecture du version JSON impossible: " + (root_ / "versions/nowhere/nowhere.json").string()},
      {"absolute", "Version parente invalide dans le version JSON: " + (outside / "p").string()},
      {"climbing", "Version parente invalide dans le version JSON: ../../outside/p"},
      {"separator", "Version parente invalide dans le version JSON: 1.21.1/../1.21.1"},
      {"backslash", "Version parente invalide dans le version JSON: a\\b"},
      {"nul", "Version parente invalide dans le version JSON: " + std::string("1.21.1\0x", 8)},
      {"dotdot", "Version parente invalide dans le version JSON: .."},
  };
  // Each case must fail by itself and with no nested cause, even where a parse or a read went
  // wrong underneath. The ASSERT stops the test before error() is asked of a successful result.
  for (const auto& [id, text] : cases) {
    auto loaded = load_version_profile(root_, id);
    ASSERT_FALSE(loaded) << id;
    EXPECT_EQ(loaded.error().text(), text);
    EXPECT_EQ(loaded.error().cause, nullptr);
  }
}

// Runs `job` on a thread whose stack is `bytes` long, so that a walk that grows the stack per level shows on a
// chain of a few thousand levels.
void on_small_stack(std::size_t bytes, const std::function<void()>& job) {
  pthread_attr_t attr;
  // An ASSERT in this helper returns from the helper only, and the calling test goes on. Callers
  // therefore start their result with a value that fails their own check if the job never ran.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, and a lambda without captures converts to one.
  // The job travels through the void pointer instead.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The const_cast only serves the void* parameter; the thread casts back to a const function and
  // does not modify it.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&job)), 0);
  // The thread uses the caller's job by address, along with whatever that job refers to, so it
  // must end before this function returns. The join also makes the job's writes visible to the
  // caller.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A chain far deeper than a stack frame per level allows is walked; a cycle at its end is found.
TEST_F(Install, DeepChainLoadsAndItsCycleIsFound) {
  // With a stack of 128 * 1024 = 131072 bytes, 2000 levels leave about 65 bytes for each, too
  // little for a recursive call that handles JSON. Lowering the depth or raising the stack weakens
  // the test without making it fail.
  constexpr int kDepth = 2000;
  for (int i = 0; i < kDepth; ++i) {
    // Each level brings an artifact name of its own, so no entry displaces another and the merged
    // list must have one entry per level.
    json level = {{"libraries", json::array({{{"name", "g:l" + std::to_string(i) + ":1"}}})}};
    // The last level names no parent, which ends the chain.
    if (i + 1 < kDepth) level["inheritsFrom"] = "d" + std::to_string(i + 1);
    write_version("d" + std::to_string(i), level.dump());
  }
  // Starts as an error, so the ASSERT_TRUE below fails if the thread never ran the job.
  ov::Result<json> loaded = ov::fail("not run");
  on_small_stack(128 * 1024, [&] { loaded = load_version_profile(root_, "d0"); });
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ((*loaded)["libraries"].size(), static_cast<std::size_t>(kDepth));
  // Parents come before children: the root of the chain, d1999, supplies the first library and d0,
  // the version asked for, the last.
  EXPECT_EQ((*loaded)["libraries"].front()["name"], "g:l" + std::to_string(kDepth - 1) + ":1");
  EXPECT_EQ((*loaded)["libraries"].back()["name"], "g:l0:1");
  // The child's own value wins at each merge, so the result still names the direct parent of d0
  // and not one further up.
  EXPECT_EQ((*loaded)["inheritsFrom"], "d1");

  // Overwrites the last level so that it points back to the first. The walk must pass all 2000
  // levels before it meets d0 again.
  write_version("d" + std::to_string(kDepth - 1), R"({"inheritsFrom": "d0"})");
  // Starts as a success, the reverse of the case above, because here the check expects an error.
  ov::Result<json> cycle = json();
  on_small_stack(128 * 1024, [&] { cycle = load_version_profile(root_, "d0"); });
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().text(), "Cycle détecté dans la chaîne inheritsFrom: d0");
}

// One JSON, as another tool merges the game's and a loader's: the later entry of a key decides its version,
// at its own place; rows name the entries kept.
TEST_F(Install, OneJsonKeepsOneVersionOfEachLibrary) {
  struct Row {
    const char* name;
    const char* libraries;
    // Library names in the order they should remain, with an empty string for an entry that has no
    // name.
    std::vector<std::string> kept;
  };
  // A version is dropped only when a later entry that applies on Linux has the same key and
  // another version. In the osx row the later 9.8 does not apply, so 9.6 stays; 9.8 stays listed
  // as well, since entries that do not apply are not removed. In the last row the plain 3.3.1
  // takes out both 3.2.2 entries, the natives declaration included, whereas a jar with the
  // classifier in its name is a key of its own.
  const Row rows[] = {
      {"the later version stays at its place",
       R"([{"name": "org.ow2.asm:asm:9.6"}, {"name": "com.mojang:brigadier:1.3.10"}, {"name": "org.ow2.asm:asm:9.8"}])",
       {"com.mojang:brigadier:1.3.10", "org.ow2.asm:asm:9.8"}},
      {"identical entries stay; the class path takes the first",
       R"([{"name": "org.ow2.asm:asm:9.6"}, {"name": "com.mojang:brigadier:1.3.10"}, {"name": "org.ow2.asm:asm:9.6"}])",
       {"org.ow2.asm:asm:9.6", "com.mojang:brigadier:1.3.10", "org.ow2.asm:asm:9.6"}},
      {"a classifier is its own key",
       R"([{"name": "org.lwjgl:lwjgl:3.3.3"}, {"name": "org.lwjgl:lwjgl:3.3.3:natives-linux"},
           {"name": "org.lwjgl:lwjgl:3.3.4:natives-linux"}])",
       {"org.lwjgl:lwjgl:3.3.3", "org.lwjgl:lwjgl:3.3.4:natives-linux"}},
      {"a later entry refused on Linux decides nothing",
       R"([{"name": "org.ow2.asm:asm:9.6"}, {"name": "org.ow2.asm:asm:9.8", "rules": [{"action": "allow", "os": {"name": "osx"}}]}])",
       {"org.ow2.asm:asm:9.6", "org.ow2.asm:asm:9.8"}},
      {"an entry without a Maven name stays",
       R"([{"downloads": {"artifact": {"path": "x/y.jar"}}}, {"name": "org.ow2.asm:asm:9.6"}, {"name": "org.ow2.asm:asm:9.8"}])",
       {"", "org.ow2.asm:asm:9.8"}},
      {"the older way's natives leave with their artifact",
       R"([{"name": "org.lwjgl:lwjgl:3.2.2"}, {"name": "org.lwjgl:lwjgl:3.2.2", "natives": {"linux": "natives-linux"}},
           {"name": "org.lwjgl:lwjgl:3.3.1"}])",
       {"org.lwjgl:lwjgl:3.3.1"}},
  };
  for (const auto& row : rows) {
    // The rows reuse one version id, so each load has to read the file again; a result kept from
    // the row before would show up as a wrong list.
    write_version("merged", json{{"id", "merged"}, {"libraries", json::parse(row.libraries)}}.dump());
    auto loaded = load_version_profile(root_, "merged");
    ASSERT_TRUE(loaded) << loaded.error().text();
    std::vector<std::string> kept;
    for (const json& library : (*loaded)["libraries"]) kept.push_back(library.value("name", ""));
    EXPECT_EQ(kept, row.kept) << row.name;
  }
}

// The game's 1.16.5 declares LWJGL 3.2.2's natives the older way. A loader that moves the artifact to 3.3.1
// takes those natives with it, unless it brings natives of its own; one that leaves LWJGL alone keeps them.
// The launch extracts only where a natives declaration stays.
TEST_F(Install, TheGamesOlderNativesLeaveWithTheirArtifact) {
  write_version("1.16.5", std::string(ov::test::kGame1165Version));
  // The library's content is its version number, so the extracted bytes tell which jar they came
  // from.
  ov::test::write_zip(lib("org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2-natives-linux.jar"), {{"liblwjgl.so", "3.2.2"}});
  // Here the library lies several folders deep in the zip, yet it is expected directly in the
  // natives directory: extraction keeps the file name and not the folders.
  ov::test::write_zip(lib("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"),
                      {{"linux/x64/org/lwjgl/liblwjgl.so", "3.3.1"}});
  // Appends one natives entry to the loader's own libraries, so the rows differ only in how those
  // natives are described.
  const auto moved_with = [](const json& natives) {
    json loader = json::parse(ov::test::kLwjgl331Over1165Version);
    loader["libraries"].push_back(natives);
    return loader.dump();
  };
  const std::string lwjgl_331 = "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar";
  struct Row {
    const char* name;
    std::string loader;
    std::vector<std::string> lwjgl_on_classpath;
    std::string extracted;  // liblwjgl.so's bytes; empty: the launch extracts nothing
  };
  // The natives-linux row shows the difference between the two forms: a jar with the classifier in
  // its name goes on the class path and needs no extraction, while a "natives" declaration is
  // extracted and stays off the class path.
  const Row rows[] = {
      {"the loader's plain artifact alone", std::string(ov::test::kLwjgl331Over1165Version), {lwjgl_331}, ""},
      {"with its natives declared the older way",
       moved_with({{"name", "org.lwjgl:lwjgl:3.3.1"}, {"natives", {{"linux", "natives-linux"}}}}),
       {lwjgl_331},
       "3.3.1"},
      {"with its natives-linux jar",
       moved_with({{"name", "org.lwjgl:lwjgl:3.3.1:natives-linux"},
                   {"rules", {{{"action", "allow"}, {"os", {{"name", "linux"}}}}}}}),
       {lwjgl_331, "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"},
       ""},
      {"a loader that leaves LWJGL alone",
       std::string(ov::test::kForge36Version),
       {"org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2.jar"},
       "3.2.2"},
  };
  const fs::path natives = root_ / "versions/loader/natives";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json loader = json::parse(row.loader);
    // All rows are stored under one id, whatever id the fixture had, so the file and the natives
    // directory are the same each time.
    loader["id"] = "loader";
    write_version("loader", loader.dump());
    // Without this, the liblwjgl.so of an earlier row could satisfy the check of a later one.
    fs::remove_all(natives);
    auto version = load_version_profile(root_, "loader");
    ASSERT_TRUE(version) << version.error().text();
    std::vector<std::string> lwjgl;
    const std::vector<std::string> paths = ov::launch::resolve_library_paths(*version).value();
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(lwjgl),
                 [](const std::string& path) { return path.starts_with("org/lwjgl/"); });
    EXPECT_EQ(lwjgl, row.lwjgl_on_classpath);
    // An ASSERT, because the steps below only make sense if the version agrees with the row on
    // whether there is anything to extract.
    ASSERT_EQ(version_needs_natives(*version), !row.extracted.empty());
    if (row.extracted.empty()) continue;
    auto count = ov::launch::extract_natives(*version, root_, root_ / "libraries", natives);
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(ov::test::read_file(natives / "liblwjgl.so"), row.extracted);
  }
}

TEST_F(Install, NeoForgePlanKeepsModuleJarsOffTheClassPath) {
  auto neo = plan(manifest("neoforge-21.1.1", "NeoForge"));
  ASSERT_TRUE(neo) << neo.error().text();
  // The inherited libraries come first, then the loader's, and the game jar is last. The
  // bootstraplauncher and securejarhandler jars are missing on purpose: they are on the module
  // path, and the second is left out even though the two paths differ in their folder.
  const std::vector<fs::path> classpath = {lib("com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar"),
                                           lib("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"),
                                           lib("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"),
                                           lib("net/neoforged/loader/4.0/loader-4.0.jar"),
                                           root_ / "versions/1.21.1/1.21.1.jar"};
  const std::string libs = (root_ / "libraries").string();
  const std::string natives = (root_ / "versions/neoforge-21.1.1/natives").string();
  LaunchPlan expected;
  expected.main_class = "cpw.mods.bootstraplauncher.BootstrapLauncher";
  expected.classpath = classpath;
  // The entries after splitting and trimming. The JVM argument below keeps the same value as
  // substituted, with its spaces and the final separator, since only the plan's own list is
  // tidied.
  expected.module_path = {libs + "/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
                          libs + "/moved/securejarhandler-3.0.8.jar"};
  expected.jvm_args = {"-Dnatives=" + natives,
                       "-cp",
                       join(classpath),
                       "-p",
                       libs + "/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar: " + libs +
                           "/moved/securejarhandler-3.0.8.jar :",
                       "--add-modules",
                       "ALL-MODULE-PATH",
                       "-DlibraryDirectory=" + libs};
  // The parent's arguments come before the loader's, and ${version_name} is the id of the loader
  // version, not of the game it inherits from.
  expected.game_args = {"--username", "Steve", "--version", "neoforge-21.1.1", "--fml.neoForgeVersion", "21.1.1"};
  expected.natives_dir = natives;
  // Comes from the jinput entry of the parent: the need for natives is inherited.
  expected.needs_natives = true;
  EXPECT_EQ(*neo, expected);

  // The manifest's main class wins for every kind.
  auto named = manifest("neoforge-21.1.1", "neoforge");
  named.launch.main_class = "custom.Main";
  EXPECT_EQ(plan(named)->main_class, "custom.Main");
}

// The installers' own JSONs: the raw game jar, named after the parent version, joins the ignore list; the
// bootstrap jars leave the class path for the module path; every other argument stays as substituted.
TEST_F(Install, RealForgeAndNeoForgeJsonsIgnoreTheRawGameJar) {
  write_version("1.20.1", json::parse(R"({"id": "1.20.1", "mainClass": "net.minecraft.client.main.Main",
    "assetIndex": {"id": "5"}, "libraries": [{"name": "com.mojang:brigadier:1.1.8"}],
    "arguments": {"game": ["--version", "${version_name}"], "jvm": ["-cp", "${classpath}"]}})")
                              .dump());
  write_file(lib("com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar"), "jar");
  write_file(root_ / "versions/1.20.1/1.20.1.jar", "game");
  struct Case {
    std::string_view json;
    const char* loader;
    const char* game;
    // Jars inherited from the game version, expected ahead of the loader's own on the class path.
    std::vector<std::string> base_libraries;
    // The whole argument after substitution. The game jar's name must be added at the end because
    // no earlier entry is a prefix of it: 1.20.1-forge-47.2.0.jar does not match 1.20.1.jar.
    std::string ignore_list;
    // Relative to the libraries folder and in the order of the -p argument, which is checked along
    // with the content.
    std::vector<std::string> module_jars;
    std::vector<std::string> game_args;
  };
  const Case cases[] = {
      {ov::test::kForge47Version,
       "forge",
       "1.20.1",
       {"com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar"},
       "-DignoreList=bootstraplauncher,securejarhandler,asm-commons,asm-util,asm-analysis,asm-tree,asm,"
       "JarJarFileSystems,client-extra,fmlcore,javafmllanguage,lowcodelanguage,mclanguage,forge-,"
       "1.20.1-forge-47.2.0.jar,1.20.1.jar",
       {"cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar",
        "cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar",
        "org/ow2/asm/asm-commons/9.5/asm-commons-9.5.jar", "org/ow2/asm/asm-util/9.5/asm-util-9.5.jar",
        "org/ow2/asm/asm-analysis/9.5/asm-analysis-9.5.jar", "org/ow2/asm/asm-tree/9.5/asm-tree-9.5.jar",
        "org/ow2/asm/asm/9.5/asm-9.5.jar",
        "net/minecraftforge/JarJarFileSystems/0.3.19/JarJarFileSystems-0.3.19.jar"},
       {"--version", "1.20.1-forge-47.2.0", "--launchTarget", "forgeclient", "--fml.forgeVersion", "47.2.0",
        "--fml.mcVersion", "1.20.1", "--fml.forgeGroup", "net.minecraftforge", "--fml.mcpVersion",
        "20230612.114412"}},
      {ov::test::kNeoForge21Version,
       "neoforge",
       "1.21.1",
       {"com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
        "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"},
       "-DignoreList=client-extra,neoforge-21.1.248.jar,1.21.1.jar",
       {"cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
        "cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar",
        "org/ow2/asm/asm-commons/9.7/asm-commons-9.7.jar", "org/ow2/asm/asm-util/9.7/asm-util-9.7.jar",
        "org/ow2/asm/asm-analysis/9.7/asm-analysis-9.7.jar", "org/ow2/asm/asm-tree/9.7/asm-tree-9.7.jar",
        "org/ow2/asm/asm/9.7/asm-9.7.jar",
        "net/neoforged/JarJarFileSystems/0.4.1/JarJarFileSystems-0.4.1.jar"},
       {"--username", "Steve", "--version", "neoforge-21.1.248", "--fml.neoForgeVersion", "21.1.248",
        "--fml.fmlVersion", "4.0.42", "--fml.mcVersion", "1.21.1", "--fml.neoFormVersion", "20240808.144430",
        "--launchTarget", "forgeclient"}},
  };
  for (const auto& c : cases) {
    const json loader = json::parse(c.json);
    const std::string id = loader["id"];
    SCOPED_TRACE(id);
    write_version(id, std::string(c.json));
    std::vector<fs::path> classpath;
    for (const auto& relative : c.base_libraries) classpath.push_back(lib(relative));
    // Creates a jar for each library the loader lists, module jars included, and builds the
    // expected class path from those that are not module jars, keeping the list's order.
    for (const auto& library : loader["libraries"]) {
      const std::string relative = library["downloads"]["artifact"]["path"];
      write_file(lib(relative), "jar");
      if (std::find(c.module_jars.begin(), c.module_jars.end(), relative) == c.module_jars.end())
        classpath.push_back(lib(relative));
    }
    // The jar is that of the game version, not of the loader's id, and it comes last.
    classpath.push_back(root_ / "versions" / c.game / (std::string(c.game) + ".jar"));

    auto got = plan(manifest(id, c.loader));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->main_class, std::string(kBootstrapLauncher));
    EXPECT_EQ(got->classpath, classpath);
    std::vector<std::string> module_path;
    for (const auto& relative : c.module_jars) module_path.push_back(lib(relative).string());
    EXPECT_EQ(got->module_path, module_path);

    const std::vector<std::string>& args = got->jvm_args;
    // Gives the index of an argument, or args.size() if it is absent; the comparisons with the
    // size below rely on that.
    const auto at = [&](std::string_view arg) {
      return std::find(args.begin(), args.end(), arg) - args.begin();
    };
    // One check covers both a missing -cp and one with nothing after it, and keeps the index on
    // the next line in range.
    ASSERT_LT(at("-cp") + 1, static_cast<std::ptrdiff_t>(args.size()));
    EXPECT_EQ(args[at("-cp") + 1], join(classpath));
    ASSERT_LT(at("-p") + 1, static_cast<std::ptrdiff_t>(args.size()));
    std::string joined_modules;
    for (const auto& entry : module_path) joined_modules += (joined_modules.empty() ? "" : ":") + entry;
    EXPECT_EQ(args[at("-p") + 1], joined_modules);
    // The jar name has to go into the existing argument. A second -DignoreList would set the same
    // property twice.
    EXPECT_EQ(std::count_if(args.begin(), args.end(),
                            [](const std::string& a) { return a.starts_with("-DignoreList="); }),
              1);
    EXPECT_NE(at(c.ignore_list), static_cast<std::ptrdiff_t>(args.size()));
    const std::vector<std::string> tail = {
        "--add-modules", "ALL-MODULE-PATH",
        "--add-opens",   "java.base/java.util.jar=cpw.mods.securejarhandler",
        "--add-opens",   "java.base/java.lang.invoke=cpw.mods.securejarhandler",
        "--add-exports", "java.base/sun.security.util=cpw.mods.securejarhandler",
        "--add-exports", "jdk.naming.dns/com.sun.jndi.dns=java.naming"};
    // Guards the iterator arithmetic on the next line, which would step before the beginning of a
    // shorter list.
    ASSERT_GE(args.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), args.end() - static_cast<std::ptrdiff_t>(tail.size())));
    EXPECT_NE(at("-DlibraryDirectory=" + (root_ / "libraries").string()),
              static_cast<std::ptrdiff_t>(args.size()));
    EXPECT_EQ(got->game_args, c.game_args);
  }
}

// The list as the bootstrap launcher reads it: entries split at ",", trailing empty ones dropped, an empty
// entry the prefix of every name.
TEST(IgnoreList, TheGameJarJoinsAListThatWouldLoadIt) {
  // An entry covers the jar if it is a prefix of its name: "1.20" covers 1.20.1.jar, so that list
  // stays as it is. "a,," loses its empty tail before the name is added, and "," has no entries
  // left, so the name stands alone. In ",a" the leading empty entry remains and covers everything.
  // With two lists, each gets the name. The last row checks that arguments which merely resemble
  // the option are left alone.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"-DignoreList=a,${x}.jar", "-p", "m.jar"}, {"-DignoreList=a,${x}.jar,1.20.1.jar", "-p", "m.jar"}},
      {{"-DignoreList=forge-,1.20"}, {"-DignoreList=forge-,1.20"}},
      {{"-DignoreList=a,,"}, {"-DignoreList=a,1.20.1.jar"}},
      {{"-DignoreList=,"}, {"-DignoreList=1.20.1.jar"}},
      {{"-DignoreList="}, {"-DignoreList="}},
      {{"-DignoreList=,a"}, {"-DignoreList=,a"}},
      {{"-DignoreList=a", "-DignoreList=b"}, {"-DignoreList=a,1.20.1.jar", "-DignoreList=b,1.20.1.jar"}},
      {{"-DignoreListed=a", "ignoreList=a"}, {"-DignoreListed=a", "ignoreList=a"}},
  };
  for (const auto& [before, after] : cases) {
    std::vector<std::string> args = before;
    // Edits the list in place, so it works on a copy of the row.
    ignore_game_jar(args, "1.20.1.jar");
    EXPECT_EQ(args, after) << before.front();
  }
}

TEST_F(Install, ForgePlanAddsClientJarsAndSkipsATrailingP) {
  auto forge = plan(manifest("forge-47", "forge"));
  ASSERT_TRUE(forge) << forge.error().text();
  EXPECT_EQ(forge->main_class, "net.minecraftforge.bootstrap.ForgeBootstrap");
  // Only the --module-path value counts. The trailing -p has no value, so it adds no entry and
  // does not fail the plan.
  EXPECT_EQ(forge->module_path,
            std::vector<std::string>{lib("net/minecraftforge/forge/47.0/forge-47.0.jar").string()});
  // The part with a fixed order. The forge jar is absent because it is on the module path.
  const std::vector<fs::path> head = {lib("com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar"),
                                      lib("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"),
                                      lib("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"),
                                      root_ / "versions/1.21.1/1.21.1.jar"};
  // Must hold before the ranges below are formed: 4 fixed entries plus the 2 client jars found on
  // disk.
  ASSERT_EQ(forge->classpath.size(), head.size() + 2);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), forge->classpath.begin()));
  // Compared as sets, because a directory listing has no guaranteed order. The offset 4 is the
  // length of head and has to change with it.
  EXPECT_EQ((std::set<fs::path>(forge->classpath.begin() + 4, forge->classpath.end())),
            (std::set<fs::path>{lib("net/minecraft/client/1.21.1-20240101/client-1.21.1-20240101-srg.jar"),
                                lib("net/minecraft/client/extra/client-extra-srg.jar")}));
  // The third argument, after -Dnatives and -cp. It must hold the client jars too, so ${classpath}
  // has to be filled in after they are added.
  EXPECT_EQ(forge->jvm_args[2], join(forge->classpath));
  EXPECT_EQ(forge->jvm_args.back(), "-p");
  EXPECT_EQ(forge->game_args, (std::vector<std::string>{"--username", "Steve", "--version", "forge-47",
                                                        "--launchTarget", "forgeclient"}));
}

TEST_F(Install, OldVanillaTakesTheWordsOfItsArguments) {
  auto old = plan(manifest("old", "vanilla"));
  ASSERT_TRUE(old) << old.error().text();
  EXPECT_EQ(old->classpath, std::vector<fs::path>{root_ / "versions/old/old.jar"});
  // The old version has no jvm arguments, and the plan does not make up any, not even -cp.
  EXPECT_TRUE(old->jvm_args.empty());
  EXPECT_EQ(old->game_args,
            (std::vector<std::string>{"--username", "Steve", "--session", "tok", "--version", "old"}));
  EXPECT_TRUE(old->module_path.empty());
  // This version lists no libraries at all, so nothing declares natives.
  EXPECT_FALSE(old->needs_natives);
}

TEST_F(Install, PreparationRefusals) {
  write_version("dotted", R"({"inheritsFrom": "1.21.1", "jar": "../1.21.1"})");
  // ".." alone holds no separator: it would name install/...jar, which exists.
  write_version("dots", R"({"inheritsFrom": "1.21.1", "jar": ".."})");
  write_file(root_ / "...jar", "game");
  // A main class that is not a string counts as absent. The jar is written so that the refusal
  // cannot come from a missing jar instead.
  write_version("nomain", R"({"libraries": [], "mainClass": 3})");
  write_file(root_ / "versions/nomain/nomain.jar", "game");
  // Takes away one library that only the NeoForge version lists, which gives the count of 1 in the
  // last two cases.
  fs::remove(lib("net/neoforged/loader/4.0/loader-4.0.jar"));
  struct Case {
    std::string id, loader, text;
  };
  // Versions are tried under more than one loader, because each family words its refusals
  // differently: the Forge side names the libraries folder, the vanilla side does not. Fabric
  // shares the vanilla text for a missing main class.
  const Case cases[] = {
      {"dotted", "forge", "Nom de version JAR invalide dans le version JSON: ../1.21.1"},
      {"dots", "forge", "Nom de version JAR invalide dans le version JSON: .."},
      {"dotted", "vanilla",
       "JAR principal absent: " + (root_ / "versions/../1.21.1/../1.21.1.jar").string() +
           " (synchronisez le modpack)"},
      {"nomain", "fabric", "mainClass introuvable dans la version"},
      {"nomain", "forge", "mainClass Forge introuvable"},
      {"neoforge-21.1.1", "neoforge",
       "1 bibliothèque(s) Forge manquante(s) sous " + (root_ / "libraries").string() +
           ". Synchronisez le modpack."},
      {"neoforge-21.1.1", "vanilla", "1 bibliothèque(s) Minecraft manquante(s). Synchronisez le modpack."},
  };
  for (const auto& c : cases) {
    auto refused = plan(manifest(c.id, c.loader));
    ASSERT_FALSE(refused) << c.id << " " << c.loader;
    EXPECT_EQ(refused.error().text(), c.text);
  }
  fs::remove(root_ / "versions/1.21.1/1.21.1.jar");
  write_file(lib("net/neoforged/loader/4.0/loader-4.0.jar"), "jar");
  // The jar named is that of 1.21.1, although the version asked for is forge-47.
  EXPECT_EQ(plan(manifest("forge-47", "forge")).error().text(),
            "JAR Minecraft principal absent: " + (root_ / "versions/1.21.1/1.21.1.jar").string() +
                ". Synchronisez le modpack.");
}

}  // namespace
