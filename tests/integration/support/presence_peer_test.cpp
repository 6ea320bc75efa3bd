// Presence exchanges never tie up the shared workers: while a peer on the Discord socket trickles or holds
// its reply, a sync, the end of a stand-in game and any job of the blocking pool complete.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "commands/presence_commands.hpp"
#include "fixtures/https_stand_in.hpp"
#include "fixtures/modpack_publisher.hpp"
#include "integration/launch/game_watch_fixture.hpp"
#include "launch/game_exit.hpp"
#include "test_support/event_capture.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::size_t line_count(const stdfs::path& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

TEST(PresencePeer, SyncAndGameExitCompleteWhileThePeerTrickles) {
  ov::test::TempDir dir;
  const stdfs::path tmp = stdfs::canonical(dir.path());
  stdfs::create_directories(tmp / "empty");  // no socket there; the stand-ins' temporary files
  ov::test::ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.c_str()};
  ov::test::ScopedEnv tmpdir{"TMPDIR", (tmp / "empty").c_str()};
  ov::test::ScopedEnv tmp_var{"TMP", (tmp / "empty").c_str()};
  ov::test::ScopedEnv temp_var{"TEMP", (tmp / "empty").c_str()};
  std::ofstream(tmp / "control") << R"({"handshake": "trickle"})";
  ov::test::ListeningProcess discord(
      {"/usr/bin/python3", std::string(OV_TEST_SOURCE_DIR) + "/tests/fixtures/discord_ipc_stand_in.py", "--socket",
       (tmp / "discord-ipc-0").string(), "--log", (tmp / "log").string(), "--control", (tmp / "control").string(),
       "--release", (tmp / "release").string()},
      tmp / "discord.err");
  ov::test::HttpsStandIn server;
  ov::test::Publisher publisher{server};

  ov::Context ctx{ov::build_settings(), {.data_dir = tmp / "data"}};
  auto events = std::make_shared<ov::test::EventCapture>();
  ctx.set_event_sink(events);
  ov::commands::Args on;
  on.set("enabled", true);
  ASSERT_TRUE(ov::commands::set_discord_presence_enabled(ctx, on));
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(ov::commands::set_discord_presence_launching(ctx, {}));
  // The first exchange has begun: the stand-in has the handshake and trickles its answer.
  const auto begun = std::chrono::steady_clock::now() + 20s;
  while (line_count(tmp / "log") < 2 && std::chrono::steady_clock::now() < begun) std::this_thread::sleep_for(10ms);
  ASSERT_GE(line_count(tmp / "log"), 2u);

  const std::string raw = publisher.publish("1.0.0", {{"mods/a.jar", std::string(3000, 'a')}, {"config/c.toml", "c = 1\n"}});
  const stdfs::path root = tmp / "data" / ov::build_settings().identifier / "modpacks/current";
  const json request = {{"manifest", json::parse(raw)}, {"manifestRaw", raw}, {"installPath", root.string()},
                        {"platform", "linux"}, {"deltaUpdates", false}};
  // The sync first (it refuses while a game runs), then the game: both while the peer still trickles.
  auto sync = std::async(std::launch::async, [&] {
    return ov::commands::invoke_in_process(ctx, "sync_modpack", json{{"request", request}}.dump());
  });
  ASSERT_EQ(sync.wait_for(120s), std::future_status::ready) << "the sync is stalled";
  const auto synced = sync.get();
  ASSERT_TRUE(synced) << synced.error();
  std::ifstream jar(root / "mods/a.jar");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(jar), {}), std::string(3000, 'a'));

  auto game = ov::test::start_watched_game(ctx, tmp / "game", "echo done\n");
  ASSERT_TRUE(game) << game.error().text();
  const auto ended = std::chrono::steady_clock::now() + 120s;
  while (events->named(ov::launch::kGameExitedEvent).empty() && std::chrono::steady_clock::now() < ended) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(events->named(ov::launch::kGameExitedEvent).size(), 1u) << "minecraft_exited never came";
}

// The peer holds its handshake reply until the test has seen a job run on the one shared blocking thread;
// released, it gets the activity of that same exchange. An exchange on that thread would have held the job
// until its deadline and given up before the release.
TEST(PresencePeer, TheSharedBlockingThreadRunsWhileThePeerHoldsItsReply) {
  ov::test::TempDir dir;
  const stdfs::path tmp = stdfs::canonical(dir.path());
  stdfs::create_directories(tmp / "empty");
  ov::test::ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.c_str()};
  ov::test::ScopedEnv tmpdir{"TMPDIR", (tmp / "empty").c_str()};
  ov::test::ScopedEnv tmp_var{"TMP", (tmp / "empty").c_str()};
  ov::test::ScopedEnv temp_var{"TEMP", (tmp / "empty").c_str()};
  std::ofstream(tmp / "control") << R"({"handshake": "hold"})";
  ov::test::ListeningProcess discord(
      {"/usr/bin/python3", std::string(OV_TEST_SOURCE_DIR) + "/tests/fixtures/discord_ipc_stand_in.py",
       "--socket", (tmp / "discord-ipc-0").string(), "--log", (tmp / "log").string(), "--control",
       (tmp / "control").string(), "--release", (tmp / "release").string()},
      tmp / "discord.err");

  ov::Context ctx{ov::build_settings(), {.data_dir = tmp / "data", .blocking_threads = 1}};
  ov::commands::Args on;
  on.set("enabled", true);
  ASSERT_TRUE(ov::commands::set_discord_presence_enabled(ctx, on));
  const auto held = std::chrono::steady_clock::now() + 20s;
  while (line_count(tmp / "log") < 2 && std::chrono::steady_clock::now() < held) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(line_count(tmp / "log"), 2u) << "the handshake never came";

  auto ran = std::make_shared<std::promise<void>>();
  ctx.blocking().spawn([ran] { ran->set_value(); });
  ASSERT_EQ(ran->get_future().wait_for(60s), std::future_status::ready);
  std::ofstream(tmp / "release") << "";

  const auto shown = [&] {
    std::ifstream in(tmp / "log");
    for (std::string line; std::getline(in, line);) {
      const json entry = json::parse(line, nullptr, false);  // a line still being written is discarded
      if (entry.is_object() && entry.value("event", "") == "frame" && entry["payload"].is_object() &&
          entry["payload"].value("cmd", "") == "SET_ACTIVITY") {
        return true;
      }
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!shown() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(shown()) << "the held exchange gave up before its release";
}

}  // namespace
