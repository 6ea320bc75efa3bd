// A launch killed while it lowers the graphics settings never costs the player their values: the next
// "standard" gives them back, wherever the kill fell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "launch/graphics_profile.hpp"
#include "test_support/files.hpp"
#include "test_support/kill_child.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Kills a child process at 30 points of a low-end apply and checks that a following Standard apply
// gives the player's files back each time. One undisturbed run is timed first, and that time sets
// how long each child may live. Every round works in a fresh folder, so nothing carries over from
// an earlier kill.
const std::string kOptions = "lang:fr_fr\nrenderDistance:16\nmaxFps:144\nao:true\n";
const std::string kIris = "shaderPack=Complementary.zip\nenableShaders=true\n";

void write_player_files(const fs::path& game) {
  ov::test::write_file(game / "options.txt", kOptions);
  ov::test::write_file(game / "config/iris.properties", kIris);
  ov::test::write_file(game / "config/sodium-options.json", R"({"quality":{"weather_quality":"FANCY"}})");
}

TEST(GraphicsProfileCrash, StandardAfterAKilledLowEndRestoresThePlayersValues) {
  constexpr int kRounds = 30;
  // The kills are spread over one whole run as this machine performs it (flushes dominate).
  std::int64_t run_us = 0;
  {
    ov::test::TempDir probe;
    write_player_files(probe.path());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(ov::launch::apply_graphics_profile(probe.path(), ov::PerformanceProfile::LowEnd, [] { return 4u; }));
    run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  }
  int completed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ov::test::TempDir game;
    write_player_files(game.path());
    // The delay grows with the round up to just under 6/5 of the measured run. For a run of 30000
    // us, round 0 waits 0 us, round 15 waits 18000 us and round 29 waits 34800 us, after the work
    // should be done.
    const auto child = ov::test::kill_child_after(
        [&](int ready) {
          if (::write(ready, "r", 1) != 1) ::_exit(4);
          if (!ov::launch::apply_graphics_profile(game.path(), ov::PerformanceProfile::LowEnd, [] { return 4u; }))
            ::_exit(3);
          // A child that has finished stays alive for the kill; if it exited, killed() would be
          // false.
          for (;;) ::pause();
        },
        std::chrono::microseconds(run_us * 6 / 5 * round / kRounds));
    ASSERT_TRUE(child.ready);
    ASSERT_TRUE(child.killed()) << "status " << child.status;
    // Only counted for the final line, since where the kills fall depends on the machine.
    if (ov::test::read_file(game.path() / "options.txt") != kOptions) ++completed;

    const auto restored = ov::launch::apply_graphics_profile(game.path(), ov::PerformanceProfile::Standard);
    ASSERT_TRUE(restored) << restored.error().text();
    EXPECT_EQ(ov::test::read_file(game.path() / "options.txt"), kOptions);
    EXPECT_EQ(ov::test::read_file(game.path() / "config/iris.properties"), kIris);
    // Not the original bytes: the player's value is back, but Standard also writes its own
    // "advanced" entry and indents the file.
    EXPECT_EQ(ov::test::read_file(game.path() / "config/sodium-options.json"),
              "{\n  \"advanced\": {\n    \"use_advanced_staging_buffers\": false\n  },\n  \"quality\": {\n"
              "    \"weather_quality\": \"FANCY\"\n  }\n}\n");
    EXPECT_FALSE(ov::test::entry_exists(game.path() / ".ombrel-performance-profile/settings-snapshot.json"));
  }
  std::printf("%d of %d kills came after options.txt was lowered\n", completed, kRounds);
}

}  // namespace
