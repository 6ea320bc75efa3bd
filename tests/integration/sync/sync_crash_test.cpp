// A sync killed anywhere between v1 and v2: every managed path holds its v1 or its v2 bytes, the player's
// files stay, and an uninterrupted run then finishes the update.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/modpack_publisher.hpp"
#include "test_support/line_child.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ov::test::Version;

// Two pack versions are published on a loopback server, the first is installed by a child process,
// and the tree with the player's edits is copied aside. Each round puts that copy back, starts the
// update to the second version and kills the child at a random output line plus a random delay,
// then compares the tree file by file. One uninterrupted run measures the number of lines
// beforehand, so it has to precede the kill loop. The tree left by the last kill is not restored,
// because the closing run must start from it.
ov::test::LineChild start_child(const stdfs::path& request, const stdfs::path& data,
                                const ov::test::HttpsStandIn& server) {
  return ov::test::spawn_line_child({OV_SYNC_CHILD, request.string(), data.string(), std::to_string(server.port()),
                                     server.ca_file().string()});
}

// Reads the child's lines; after `kill_after` lines waits `delay` and kills it. Answers the lines read and
// its last line.
std::pair<int, std::string> drive(ov::test::LineChild child, std::optional<int> kill_after,
                                  std::chrono::microseconds delay) {
  // The count moves only when `kill_after` is set: with 3, the callback answers false, false,
  // true. With no value it stays false and the child runs to its end.
  int seen = 0;
  const auto run = ov::test::drive_line_child(
      child, [&](const std::string&) { return kill_after && ++seen >= *kill_after; }, delay);
  return {run.lines, run.last};
}

std::string bytes(std::size_t n, std::uint32_t seed) { return ov::test::random_bytes(n, seed); }

TEST(SyncCrash, KilledSyncsLeaveOldOrNewBytesAndTheNextRunFinishes) {
  ov::test::HttpsStandIn server;
  ov::test::Publisher publisher(server);
  const stdfs::path data = ov::test::make_scratch_dir("ov-sync-crash");
  const stdfs::path app = data / ov::build_settings().identifier;
  const stdfs::path root = app / "modpacks/current";

  Version v1, v2;
  for (int i = 0; i < 12; ++i) v1["mods/m" + std::to_string(i) + ".jar"] = bytes(40'000 + 9'000 * i, i);
  // Both versions carry this file unchanged, so the player's later edit is the sole difference an
  // update could wrongly undo.
  v1["config/player.toml"] = "x = 1\n";
  v1["kubejs/removed.js"] = "gone in v2";
  v2 = v1;
  v2.erase("kubejs/removed.js");
  // The six even-numbered jars change content and grow by 5,000 bytes, m0 from 40,000 to 45,000.
  // The odd ones keep identical bytes in both versions.
  for (int i = 0; i < 12; i += 2) v2["mods/m" + std::to_string(i) + ".jar"] = bytes(45'000 + 9'000 * i, 100 + i);
  v2["mods/added.jar"] = bytes(300'000, 7);
  v2["big/data.pak"] = bytes(2'500'000, 8);

  // The manifest goes in twice, parsed and as the raw text. The temporary stream closes at the end
  // of its statement, so the file is complete before a child opens it.
  const auto request_file = [&](const std::string& raw, const std::string& name) {
    const stdfs::path p = data / name;
    std::ofstream(p) << json{{"request",
                              {{"manifest", json::parse(raw)},
                               {"manifestRaw", raw},
                               {"installPath", root.string()},
                               {"platform", "linux"},
                               {"deltaUpdates", true}}}}
                            .dump();
    return p;
  };
  const stdfs::path req1 = request_file(publisher.publish("1.0.0", v1), "v1.json");
  ASSERT_EQ(drive(start_child(req1, data, server), std::nullopt, 0us).second, "OK\n");
  // The player's own edits and files.
  std::ofstream(root / "config/player.toml") << "x = 2 # mine\n";
  stdfs::create_directories(root / "saves");
  std::ofstream(root / "saves/world.dat") << "world";
  // Taken after the player's edits, so each restored tree contains them, and kept outside `root`,
  // which every round deletes.
  const stdfs::path snapshot = data / "v1-snapshot";
  stdfs::copy(root, snapshot, stdfs::copy_options::recursive);

  const stdfs::path req2 = request_file(publisher.publish("2.0.0", v2), "v2.json");
  for (const auto& [path, content] : v2) {
    // Slow bodies, so kills land inside the transfer too.
    server.add_route({{"path", "/p/" + path}, {"action", "file"}, {"chunk", 16384}, {"delay_ms", 1}});
  }
  // The length of a whole run in lines, to spread the kills over its phases.
  const auto [lines, full_last] = drive(start_child(req2, data, server), std::nullopt, 0us);
  ASSERT_EQ(full_last, "OK\n");
  // `lines` is the upper bound for the random pick and counts the final "OK" line too, so the
  // highest pick can kill a child that has already finished.
  ASSERT_GT(lines, 3);

  const auto check = [&](int kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    for (const auto& e : stdfs::recursive_directory_iterator(root)) {
      if (e.is_symlink() || !e.is_regular_file()) continue;
      const std::string rel = e.path().lexically_relative(root).string();
      // The launcher's own folders and the record's temporary sibling are not final names.
      if (rel.starts_with(".ombrel-") || rel == "..ombrel-manifest.json.ombrel.tmp" || rel.starts_with("mods-disabled-by-ombrel/") || rel.starts_with("saves/") ||
          rel == "config/player.toml")
        continue;
      // A failed read equals neither version and so fails the check. `count` comes first because
      // indexing a missing key would insert an empty entry into the shared map.
      const auto got = ov::test::read_regular_file(e.path());
      const bool old_bytes = v1.count(rel) && got == v1[rel];
      const bool new_bytes = v2.count(rel) && got == v2[rel];
      EXPECT_TRUE(old_bytes || new_bytes) << rel;
    }
    // A file present in both versions must exist at every instant, so replacing it may not leave a
    // gap. kubejs/removed.js is exempt: either state is right for it.
    for (const auto& [path, content] : v1) {
      if (v2.count(path) && path != "config/player.toml") {
        EXPECT_TRUE(stdfs::exists(root / path)) << path;
      }
    }
    EXPECT_EQ(ov::test::read_regular_file(root / "config/player.toml"), "x = 2 # mine\n");
    EXPECT_EQ(ov::test::read_regular_file(root / "saves/world.dat"), "world");
  };

  // The fixed seed repeats the sequence of picks for an equal line count; process timing still
  // varies between runs.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> line_pick(1, lines);
  std::uniform_int_distribution<int> delay_pick(0, 3000);
  const auto started = std::chrono::steady_clock::now();
  int kills = 0;
  for (; kills < 50 && std::chrono::steady_clock::now() - started < 240s; ++kills) {
    stdfs::remove_all(root);
    stdfs::copy(snapshot, root, stdfs::copy_options::recursive);
    drive(start_child(req2, data, server), line_pick(random), std::chrono::microseconds(delay_pick(random)));
    check(kills);
    if (HasFailure()) break;
  }
  EXPECT_GE(kills, 10) << "too few kills within the time bound";

  // Then one run from the last kill's leftovers finishes the update.
  ASSERT_EQ(drive(start_child(req2, data, server), std::nullopt, 0us).second, "OK\n");
  // Stricter than `check`, which would also accept files still holding their first-version bytes.
  for (const auto& [path, content] : v2) {
    if (path != "config/player.toml") {
      EXPECT_EQ(ov::test::read_regular_file(root / path), content) << path;
    }
  }
  EXPECT_FALSE(stdfs::exists(root / "kubejs/removed.js"));
  EXPECT_FALSE(stdfs::exists(root / ".ombrel-staging"));
  check(-1);
  ov::Context ctx(ov::build_settings(), {.data_dir = data});
  // The pack must verify as valid even though config/player.toml no longer matches its published
  // content.
  json verify = json::parse(std::ifstream(req2))["request"];
  verify.erase("deltaUpdates");
  const auto report = ov::commands::invoke_in_process(ctx, "verify_modpack", json{{"request", verify}}.dump());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["valid"], true) << report->dump();
  EXPECT_NE(ov::test::read_regular_file(root / ".ombrel-manifest.json")->find("\"2.0.0\""),
            std::string::npos);
}

}  // namespace
