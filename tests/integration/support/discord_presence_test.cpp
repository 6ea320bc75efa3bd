// Discord presence against a stand-in of the local Discord client: what is shown, replaced, cleared, and what a
// misbehaving client or a racing request leaves behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "commands/presence_commands.hpp"
#include "fixtures/https_stand_in.hpp"
#include "support/discord_presence.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

struct DiscordPresence : ::testing::Test {
  ov::test::TempDir dir;
  stdfs::path tmp = stdfs::canonical(dir.path());
  ov::test::ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.c_str()};
  ov::test::ScopedEnv tmpdir{"TMPDIR", (tmp / "none").c_str()};
  ov::test::ScopedEnv tmp_var{"TMP", (tmp / "none").c_str()};
  ov::test::ScopedEnv temp_var{"TEMP", (tmp / "none").c_str()};
  ov::Context ctx{ov::build_settings(), {.data_dir = tmp / "data"}};
  std::deque<std::function<void()>> workers;
  std::unique_ptr<ov::test::ListeningProcess> discord;

  void SetUp() override {
    ctx.presence().worker_starter = [this](std::function<void()> job) { workers.push_back(std::move(job)); };
  }
  void TearDown() override { ctx.presence().worker_starter = nullptr; }

  void start_discord() {
    discord = std::make_unique<ov::test::ListeningProcess>(
        std::vector<std::string>{"/usr/bin/python3", std::string(OV_TEST_SOURCE_DIR) + "/tests/fixtures/discord_ipc_stand_in.py",
                                 "--socket", (tmp / "discord-ipc-0").string(), "--log", (tmp / "log").string(),
                                 "--control", (tmp / "control").string(), "--release", (tmp / "release").string()},
        tmp / "discord.err");
  }
  void handshake(const std::string& mode) { ov::test::write_file(tmp / "control", json{{"handshake", mode}}.dump()); }

  void run_workers() {
    while (!workers.empty()) {
      auto job = std::move(workers.front());
      workers.pop_front();
      job();
    }
  }

  std::vector<json> events() const {
    std::vector<json> out;
    std::ifstream in(tmp / "log");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // Waits until the stand-in has logged `count` events (it logs after the launcher wrote).
  std::vector<json> events_when(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<json> got = events();
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      got = events();
    }
    return got;
  }
  std::vector<json> activities() const {
    std::vector<json> out;
    for (const json& e : events()) {
      if (e["event"] == "frame" && e["op"] == 1) out.push_back(e["payload"]);
    }
    return out;
  }
  bool connected() { return *ctx.presence().client.lock() != nullptr; }

  void enable(bool on) {
    ov::commands::Args args;
    args.set("enabled", on);
    ASSERT_TRUE(ov::commands::set_discord_presence_enabled(ctx, args));
  }
  void launching() { ASSERT_TRUE(ov::commands::set_discord_presence_launching(ctx, {})); }
};

json expected_activity(const json& first) {
  json a = first;
  a["assets"] = {{"large_image", "ombrel"}, {"large_text", "Ombrel Vale"}};
  a["buttons"] = json::array({{{"label", "Découvrir Ombrel Vale"}, {"url", ov::build_settings().product_site_url}},
                              {{"label", "Rejoindre la communauté"},
                               {"url", ov::build_settings().community_invite_url}}});
  return a;
}

TEST_F(DiscordPresence, ShowsTheWantedActivityOnceEnabledAndClearsItWhenSwitchedOff) {
  start_discord();
  launching();  // off since start-up: nothing is shown
  run_workers();
  EXPECT_TRUE(events().empty());

  enable(true);
  run_workers();
  auto log = events_when(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["event"], "connect");
  EXPECT_EQ(log[1]["op"], 0);
  EXPECT_EQ(log[1]["payload"], json::parse(R"({"client_id": "123456789012345678", "v": 1})"));
  const json set = log[2]["payload"];
  EXPECT_EQ(set["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(set["args"]["pid"], ::getpid());
  EXPECT_EQ(set["args"]["activity"], expected_activity({{"details", "Lance Minecraft"}, {"state", "Ombrel Vale"}}));
  static const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(set["nonce"].get<std::string>(), v4)) << set["nonce"];

  // Two requests queued before either worker ran: only the newer reaches Discord.
  launching();
  ov::presence_set_in_game(ctx, 1'773'479'702'481);
  run_workers();
  log = events_when(4);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3]["payload"]["args"]["activity"],
            expected_activity({{"details", "En aventure sur Ombrel Vale"}, {"timestamps", {{"start", 1'773'479'702'481}}}}));
  EXPECT_NE(log[3]["payload"]["nonce"], set["nonce"]);

  // Switched off: the activity is cleared, the connection closed.
  enable(false);
  run_workers();
  log = events_when(7);
  ASSERT_EQ(log.size(), 7u);
  EXPECT_TRUE(log[4]["payload"]["args"]["activity"].is_null());
  EXPECT_EQ(log[5]["op"], 2);
  EXPECT_EQ(log[5]["payload"], json::object());
  EXPECT_EQ(log[6]["event"], "eof");
  EXPECT_FALSE(connected());

  // On again while InGame: InGame is kept, over a new handshake.
  enable(true);
  run_workers();
  log = events_when(10);
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[7]["event"], "connect");
  EXPECT_EQ(log[9]["payload"]["args"]["activity"]["timestamps"]["start"], 1'773'479'702'481);

  // The game ended: cleared, closed; the next launch connects again.
  ov::presence_clear(ctx);
  run_workers();
  EXPECT_EQ(events_when(13).size(), 13u);
  EXPECT_FALSE(connected());
}

TEST_F(DiscordPresence, MisbehavingClientLeavesNoConnectionAndTheNextRequestConnectsAnew) {
  enable(true);
  run_workers();  // Discord not running yet
  EXPECT_FALSE(connected());

  start_discord();
  std::size_t seen = 0;
  for (const char* mode : {"not_json", "not_utf8", "huge", "close"}) {
    SCOPED_TRACE(mode);
    handshake(mode);
    launching();
    run_workers();
    EXPECT_FALSE(connected());
    seen += 3;  // connect, handshake, eof
    const auto log = events_when(seen);
    ASSERT_EQ(log.size(), seen);
    EXPECT_EQ(log.back()["event"], "eof");
  }
  EXPECT_TRUE(activities().empty());

  handshake("ready");
  launching();
  run_workers();
  EXPECT_TRUE(connected());
  EXPECT_EQ(events_when(seen + 3).size(), seen + 3);
  EXPECT_EQ(activities().size(), 1u);
}

TEST_F(DiscordPresence, ShutdownNeverWaitsForAConnectingWorker) {
  start_discord();
  handshake("hold");
  enable(true);
  ASSERT_EQ(workers.size(), 1u);
  std::thread worker(workers.front());
  workers.clear();
  ASSERT_EQ(events_when(2).size(), 2u);  // the handshake is held by the stand-in

  ov::presence_shutdown(ctx.presence());  // returns at once: the worker holds the connection slot
  ov::test::write_file(tmp / "release", "");
  worker.join();

  // The worker's check after the handshake fails: it closes what it opened and stores nothing.
  const auto log = events_when(4);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2]["op"], 2);
  EXPECT_EQ(log[3]["event"], "eof");
  EXPECT_TRUE(activities().empty());
  EXPECT_FALSE(connected());
}

TEST_F(DiscordPresence, ShutdownClearsAndClosesAnOpenConnection) {
  start_discord();
  enable(true);
  run_workers();
  ASSERT_EQ(events_when(3).size(), 3u);
  ov::presence_shutdown(ctx.presence());
  const auto log = events_when(6);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_TRUE(log[3]["payload"]["args"]["activity"].is_null());
  EXPECT_EQ(log[4]["op"], 2);
  EXPECT_FALSE(connected());
  EXPECT_TRUE(std::holds_alternative<ov::presence::Cleared>(ctx.presence().state.lock()->activity));
}

std::optional<std::string> getenv_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A peer that paces, withholds or garbles its reply: the handshake gives up at its one deadline for the whole
// reply (the trickle alone would last hours) and closes the socket. A reply announced past the bound is
// refused on its header, before anything is allocated or awaited for it.
TEST_F(DiscordPresence, HostilePeerCannotHoldTheHandshakePastItsDeadline) {
  start_discord();
  std::size_t seen = 0;
  const std::pair<const char*, const char*> cases[] = {
      {"trickle", "timed out"}, {"silent", "timed out"},
      {"garbage", "timed out"}, {"huge", "handshake reply too long"},
      {"not_json", nullptr},
  };
  for (const auto& [mode, why] : cases) {
    SCOPED_TRACE(mode);
    handshake(mode);
    auto attempt = std::async(std::launch::async, [] {
      return ov::discord_ipc::Connection::connect("123456789012345678", getenv_text, 500ms);
    });
    ASSERT_EQ(attempt.wait_for(60s), std::future_status::ready);
    const auto got = attempt.get();
    ASSERT_FALSE(got);
    if (why) {
      EXPECT_EQ(got.error().text(), why);
    }
    seen += 3;  // connect, handshake, eof
    const auto log = events_when(seen);
    ASSERT_EQ(log.size(), seen);
    EXPECT_EQ(log.back()["event"], "eof");
  }
}

TEST(DiscordIpcFrames, LayoutAndSocketPlaces) {
  EXPECT_EQ(ov::discord_ipc::encode_frame(ov::discord_ipc::Opcode::Close, "{}"),
            std::string("\x02\x00\x00\x00\x02\x00\x00\x00{}", 10));
  const auto places = ov::discord_ipc::socket_candidates([](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_RUNTIME_DIR") return "/run/user/1000";
    return std::nullopt;
  });
  ASSERT_EQ(places.size(), 80u);  // two folders, four places each, ten names
  EXPECT_EQ(places[0], "/run/user/1000/discord-ipc-0");
  EXPECT_EQ(places[19], "/run/user/1000/app/com.discordapp.Discord/discord-ipc-9");
  EXPECT_EQ(places[40], "/tmp/discord-ipc-0");
}

}  // namespace
