// Whole launches through the in-process entry point: a modpack synced from the stand-in publisher, then the
// stand-in game started on Java through each loader until its end reaches the page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/download_fixture.hpp"
#include "fixtures/game/standin_install.hpp"
#include "fixtures/https_stand_in.hpp"
#include "fixtures/java/fake_jdk.hpp"
#include "fixtures/manifest/manifest_fixtures.hpp"
#include "test_support/event_capture.hpp"
#include "test_support/temp_dir.hpp"

namespace ov::test {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;

// The length is 40 + 1 + 39 = 80 bytes with one dot between the two parts, the shape the token
// request accepts. The game reports only a SHA-256 of what it received, so the check further down
// compares hashes.
const std::string kToken = std::string(40, 'a') + "." + std::string(39, 'B');
// The first four must be absent from the game's environment. The session variable is different:
// the game does get one, holding its own token instead of the launcher's value, which is why the
// loop over the report skips that name.
const char* const kHiddenVariables[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS",
                                        "OMBREL_MANIFEST_SIGNING_KEY", "OMBREL_LAUNCHER_SESSION"};

// The install's files published under /p/, with a manifest for its loader signed by the test key.
std::string publish(HttpsStandIn& server, const GameInstall& install) {
  // Hash and size come from the same bytes that are served, so the manifest always agrees with the
  // download. The path doubles as the url: the server's "p/" folder answers for the "/p" that ends
  // baseUrl.
  json files = json::array();
  for (const std::string& path : install.files) {
    const std::string bytes = read_regular_file(install.root / path).value();
    server.write_file("p/" + path, bytes);
    files.push_back({{"path", path}, {"sha256", sha256_hex(bytes)}, {"size", bytes.size()}, {"url", path}});
  }
  // The version id goes in under both modLoader and launch, so the two agree for whichever loader
  // is published. The manifest asks for "--demo" on purpose, since the test later expects that
  // argument to be gone.
  return with_signature(R"({"id": "main", "slug": "ombrel", "name": "Ombrel", "version": "1.0.0",
 "channel": "stable", "baseUrl": "https://cdn.ombrel-vale.test/p",
 "minecraft": {"version": "1.21.1", "versionId": "1.21.1"},
 "modLoader": {"type": ")" + install.loader_type + R"(", "version": "1", "versionId": ")" + install.version_id + R"("},
 "java": {"major": 21}, "server": {"host": "play.test", "port": 25565, "dynamic": false},
 "launch": {"minMemoryMb": 512, "maxMemoryMb": 768, "versionId": ")" + install.version_id + R"(",
            "gameArgs": ["--demo"], "jvmArgs": []},
 "pack": {"label": "Main", "expectedModsCount": 0, "sourceAvailable": true},
 "files": )" + files.dump() + R"(,
 "generatedAt": "2026-01-01T00:00:00.000Z", "updatedAt": "2026-01-02T00:00:00.000Z", "signature": "@SIG@"})");
}

TEST(LaunchEndToEnd, SyncThenEachLoaderRunsTheGameToItsEnd) {
  // The module is a json value so that nullptr becomes JSON null and compares equal to a null in
  // the game's report. ForgeBootstrap is expected with the same entry as Forge but without a
  // module.
  const struct {
    GameLoader loader;
    const char* entry;
    json module;
  } cases[] = {
      {GameLoader::NeoForge, "neoforge", "bootstraplauncher"},
      {GameLoader::Forge, "forge", "bootstraplauncher"},
      {GameLoader::ForgeBootstrap, "forge", nullptr},
      {GameLoader::Vanilla, "vanilla", nullptr},
  };
  // Set in this process before any launch, because the game's environment is derived from the
  // launcher's own.
  for (const char* name : kHiddenVariables) ::setenv(name, "set-for-the-launcher", 1);
  for (const auto& c : cases) {
    TempDir tmp;
    // The game reports its working folder with symbolic links resolved, so the root is resolved
    // first; otherwise the later string comparisons of paths could fail on a linked temporary
    // folder.
    const stdfs::path root = stdfs::canonical(tmp.path());
    Context ctx{build_settings(), {.data_dir = root / "data"}};
    auto events = std::make_shared<EventCapture>();
    ctx.set_event_sink(events);
    // Marks the update check as done with nothing pending, so the gate judges this record and has
    // no reason to run a check of its own.
    ctx.launch_gate().pending.lock()->checked = true;
    HttpsStandIn server;
    // The login below is a Microsoft one, so the launch asks this route for a session token. An
    // expiresAt of "z" is no date, and the launch is still expected to go through.
    server.set_routes(json::array({{{"path", "/api/auth/launcher-token"}, {"action", "respond"}, {"status", 200},
                                    {"body", json({{"data", {{"token", kToken}, {"expiresAt", "z"}}}}).dump()}}}));
    // The published install is only the source for the server. The launch uses the separate folder
    // under the app data, so the game files have to arrive there through the sync.
    const GameInstall published = make_game_install(root / "published", c.loader);
    SCOPED_TRACE(published.version_id);
    const std::string raw = publish(server, published);
    const stdfs::path install = *ctx.app_data_dir() / "modpacks" / "current";
    const stdfs::path java = make_fake_jdk(*ctx.app_data_dir() / "java" / "21");

    // The raw text travels beside the parsed manifest because the signature covers the text:
    // nlohmann::json sorts its keys, so dumping the parsed form would not give the signed bytes
    // back.
    const json sync = {{"manifest", json::parse(raw)},   {"manifestRaw", raw},
                       {"installPath", install.string()}, {"platform", "linux-x64"},
                       {"deltaUpdates", false},           {"performanceProfile", "standard"}};
    const commands::Answer synced = commands::invoke_in_process(ctx, "sync_modpack", json{{"request", sync}}.dump());
    ASSERT_TRUE(synced) << synced.error();
    // Written after the sync, into the folder it filled. The index names no objects, and the mode
    // has the game write a line to standard error and exit with 0, which the success flag and the
    // log check rely on.
    standin_detail::write_bytes(install / "assets/indexes/17.json", R"({"objects": {}})");
    write_game_mode(install, "echo-err from the game\nexit 0\n");

    const json request = {
        {"installPath", install.string()},
        {"profile", {{"id", "p"}, {"name", "Main"}, {"gameDir", ""}, {"createdAt", "2026-01-01T00:00:00Z"}}},
        {"manifest", json::parse(raw)},
        {"manifestRaw", raw},
        {"auth", {{"mode", "microsoft"}, {"username", "Steve"}, {"uuid", "u-1"}, {"accessToken", "mc-secret"}}},
        {"javaPath", java.string()},
        {"minMemoryMb", 512},
        {"maxMemoryMb", 768}};
    const commands::Answer answer =
        commands::invoke_in_process(ctx, "launch_minecraft", json{{"request", request}}.dump());
    ASSERT_TRUE(answer) << answer.error();
    const auto pid = (*answer)["pid"].get<std::uint32_t>();

    // The game's end reaches the page with the launch's pid and log.
    const auto deadline = std::chrono::steady_clock::now() + seconds(120);
    // The deadline only bounds the wait. If the event never comes, the loop ends after 120 s and
    // the size check below fails with 0 instead of the test hanging.
    while (events->named("minecraft_exited").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto exited = events->named("minecraft_exited");
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_EQ(exited[0].payload["pid"], pid);
    EXPECT_EQ(exited[0].payload["success"], true);
    EXPECT_EQ(exited[0].payload["logPath"], (*answer)["logPath"]);

    // The profile's gameDir is empty, so the game runs in the install folder itself; that is why
    // the report is read there and cwd must equal it.
    const auto report = read_game_report(install);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["entry"], c.entry);
    EXPECT_EQ((*report)["module"], c.module);
    EXPECT_EQ((*report)["pid"], pid);
    EXPECT_EQ((*report)["cwd"], install.string());
    EXPECT_EQ((*report)["natives"], json::array({"libglfw.so", "liblwjgl.so"}));
    EXPECT_EQ((*report)["sessionTokenSha256"], sha256_hex(kToken));
    for (const char* name : kHiddenVariables) {
      if (std::string(name) == "OMBREL_LAUNCHER_SESSION") continue;
      for (const auto& present : (*report)["environment"]) EXPECT_NE(present, name);
    }
    const auto args = (*report)["args"].get<std::vector<std::string>>();
    EXPECT_EQ(std::count(args.begin(), args.end(), "--demo"), 0);
    // The address is built from the manifest's server entry, host "play.test" and port 25565,
    // joined by a colon.
    EXPECT_NE(std::find(args.begin(), args.end(), "--quickPlayMultiplayer"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "play.test:25565"), args.end());
    const auto& props = (*report)["properties"];
    EXPECT_EQ(props["java.library.path"], (install / "versions" / published.version_id / "natives").string());
    // Standard output and error are the log, the one other descriptor the launcher hands over.
    const std::string log_path = (*answer)["logPath"];
    for (const auto& fd : (*report)["fds"]) {
      if (fd["fd"] == 1 || fd["fd"] == 2) {
        EXPECT_EQ(fd["target"], log_path);
      }
      if (fd["fd"].get<int>() > 2) {
        EXPECT_NE(fd["target"], log_path) << fd.dump();
      }
    }
    // An unreadable log becomes an empty text, so it fails the search below rather than throwing.
    const std::string log_text = read_regular_file(log_path).value_or("");
    EXPECT_NE(log_text.find("from the game"), std::string::npos);
  }
  for (const char* name : kHiddenVariables) ::unsetenv(name);
}

}  // namespace
}  // namespace ov::test
