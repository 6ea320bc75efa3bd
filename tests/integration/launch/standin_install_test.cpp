// The stand-in installs start the stand-in game through each loader's launch plan on this machine's JDK.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/game/standin_install.hpp"
#include "fixtures/java/fake_jdk.hpp"
#include "launch/library_resolver.hpp"
#include "launch/mod_loader/forge.hpp"
#include "launch/mod_loader/mod_loader.hpp"
#include "launch/mod_loader/version_chain.hpp"
#include "launch/placeholders.hpp"
#include "platform/process/spawn.hpp"
#include "test_support/temp_dir.hpp"

namespace ov::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::IsSupersetOf;

// For each loader, the test builds an install under a temporary root, loads its version profile,
// turns it into a launch plan and runs that plan with a real JDK. The game's own report, read back
// from root, shows what reached it.
TEST(StandInInstall, EachLoaderStartsTheGameFromItsPlan) {
  const struct {
    GameLoader loader;
    const char* entry;
    // A nullptr here becomes JSON null, so those rows expect the report to hold null under
    // "module" and not a name.
    nlohmann::json module;
  } cases[] = {
      {GameLoader::Vanilla, "vanilla", nullptr},
      {GameLoader::Forge, "forge", "bootstraplauncher"},
      {GameLoader::NeoForge, "neoforge", "bootstraplauncher"},
      {GameLoader::ForgeBootstrap, "forge", nullptr},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // The game directory argument is later compared as text with root, so symbolic links in the
    // temporary path are resolved first. canonical needs an existing path, which is why "install"
    // is appended afterwards.
    const stdfs::path root = stdfs::canonical(tmp.path()) / "install";
    const GameInstall install = make_game_install(root, c.loader, {.extra_library_sizes = {10, 20}});
    SCOPED_TRACE(install.version_id);
    ModpackManifest manifest;
    manifest.mod_loader.type = install.loader_type;
    manifest.launch.version_id = install.version_id;
    auto version = mod_loader::load_version_profile(root, install.version_id);
    ASSERT_TRUE(version) << version.error().text();
    launch::AuthState auth;
    auth.mode = "microsoft";
    auth.username = "Steve";
    auth.uuid = "u-1";
    auth.access_token = "tok";
    const stdfs::path natives = mod_loader::natives_dir_for(root, manifest);
    const auto map = launch::build_placeholder_map(
        manifest, auth, {root, root / "assets", "17", root / "libraries", natives, install.version_id});
    auto plan = mod_loader::select_mod_loader(install.loader_type).prepare_launch(root, manifest, *version, map);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->main_class, install.main_class);
    ASSERT_TRUE(plan->needs_natives);
    // This must come before the first run, since the report is expected to list the two extracted
    // libraries.
    ASSERT_TRUE(launch::extract_natives(*version, root, root / "libraries", plan->natives_dir));

    // Only the JVM arguments vary between runs. They must stand before the main class, because
    // java hands everything after it to the program.
    const auto run_plan = [&](const std::vector<std::string>& jvm_args) {
      process::SpawnOptions o;
      o.argv = {(kOpenJdk17Home / "bin/java").string()};
      o.argv.insert(o.argv.end(), jvm_args.begin(), jvm_args.end());
      o.argv.push_back(plan->main_class);
      o.argv.insert(o.argv.end(), plan->game_args.begin(), plan->game_args.end());
      o.cwd = root;
      o.out = process::Stdio::capture();
      o.err = process::Stdio::capture();
      return process::run(o, std::chrono::minutes(2));
    };
    // The bootstrap launcher's rule has teeth: with the installer's list alone, the raw game jar is loaded.
    if (plan->main_class == mod_loader::kBootstrapLauncher) {
      // The list is copied so that the plan stays whole for the real launch below.
      std::vector<std::string> installer_args = plan->jvm_args;
      for (std::string& arg : installer_args) {
        // Cutting at the last comma drops the final entry: "-DignoreList=a,b,c" becomes
        // "-DignoreList=a,b". The list needs a comma, as erase throws when rfind finds none.
        if (arg.starts_with("-DignoreList=")) arg.erase(arg.rfind(','));
      }
      auto refused = run_plan(installer_args);
      ASSERT_TRUE(refused) << refused.error().text();
      EXPECT_EQ(refused->status.code, 1);
      EXPECT_THAT(refused->err,
                  ::testing::HasSubstr("holds net/minecraft/ classes and is not in the ignore list"));
      // With no report left by the refused run, the one read further down can only come from the
      // full launch.
      EXPECT_FALSE(read_game_report(root));
    }
    auto done = run_plan(plan->jvm_args);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->status.code, 0) << done->err;
    EXPECT_THAT(done->out, ::testing::HasSubstr("Setting user: Steve"));
    EXPECT_THAT(done->err, ::testing::HasSubstr("standard error"));

    const auto report = read_game_report(root);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["entry"], c.entry);
    EXPECT_EQ((*report)["module"], c.module);
    EXPECT_EQ((*report)["natives"], nlohmann::json::array({"libglfw.so", "liblwjgl.so"}));
    // The game receives other arguments too, so only these four are required, in no particular
    // order.
    EXPECT_THAT((*report)["args"].get<std::vector<std::string>>(),
                IsSupersetOf(std::vector<std::string>{"--username", "Steve", "--gameDir", root.string()}));
    EXPECT_EQ((*report)["sessionTokenSha256"], nullptr);
    for (const std::string& file : install.files) EXPECT_TRUE(stdfs::is_regular_file(root / file)) << file;
  }
}

}  // namespace
}  // namespace ov::test
