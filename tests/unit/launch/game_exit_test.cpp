// The exit analysis on fixture folders: the crash report chosen, the log excerpt, the hint and the event.
#include "launch/game_exit.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace ov::launch {
namespace {

namespace stdfs = std::filesystem;
using test::write_file;

// Checks how the end of a game is turned into an event, first by its parts and then as a whole.
// The fixture makes a game folder and a log folder, and stamps crash reports at offsets from a
// fixed launch time, so the choice between them does not depend on when the test runs. Separate
// tests cover the report chosen, the masked log excerpt and the hint drawn from the texts. The
// last test passes an exit status through the whole analysis and compares the event and its JSON.
constexpr std::int64_t kLaunchMs = 1'700'000'000'123;

// Sets the modification time to the launch time plus offset_ms.
void set_mtime(const stdfs::path& path, std::int64_t offset_ms) {
  // Split into seconds and nanoseconds. With an offset of -1 this is 1,700,000,000,122 ms, stored
  // as 1,700,000,000 s and 122,000,000 ns: the same second as the launch, so a comparison in whole
  // seconds would miss the difference.
  const std::int64_t ms = kLaunchMs + offset_ms;
  const timespec times[2] = {{ms / 1000, ms % 1000 * 1000000}, {ms / 1000, ms % 1000 * 1000000}};
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class GameExit : public ::testing::Test {
 protected:
  // The root is made canonical so that expected paths and masked folders keep one spelling even if
  // the temporary folder is reached through a link.
  GameExit() : root_(stdfs::canonical(tmp_.path())), game_(root_ / "game"), logs_(root_ / "logs") {
    stdfs::create_directories(game_);
    stdfs::create_directories(logs_);
  }
  // The time is set after the write, which would otherwise replace it with the current time. The
  // constructor leaves crash-reports out, so the check for a missing folder has to come before the
  // first call.
  stdfs::path report(const std::string& name, std::int64_t offset_ms, const std::string& text = "report") {
    const stdfs::path path = game_ / "crash-reports" / name;
    write_file(path, text);
    set_mtime(path, offset_ms);
    return path;
  }
  GameExitEvent analyze(std::optional<process::ExitStatus> status, const stdfs::path& log) {
    return analyze_game_exit(status, std::chrono::steady_clock::now(), 42, game_, log, logs_, kLaunchMs);
  }

  // Members are initialised in declaration order: root_ reads tmp_, and game_ and logs_ read
  // root_, so this order must stay.
  test::TempDir tmp_;
  stdfs::path root_, game_, logs_;
};

TEST_F(GameExit, CrashReportIsTheNewestTxtWrittenSinceTheLaunch) {
  EXPECT_EQ(choose_crash_report(game_, kLaunchMs), std::nullopt) << "no crash-reports folder";
  report("old.txt", -1);
  // Recent enough to qualify, but the extension is matched with its case.
  report("CAPS.TXT", 5000);
  report(".txt", 6000);  // its only dot is its first character: no extension
  stdfs::create_directories(game_ / "crash-reports" / "folder.txt");
  set_mtime(game_ / "crash-reports" / "folder.txt", 7000);
  // Four entries are present and each fails for a different reason: too old, wrong case, no
  // extension, not a regular file.
  EXPECT_EQ(choose_crash_report(game_, kLaunchMs), std::nullopt);

  const stdfs::path at_launch = report("at-launch.txt", 0);
  EXPECT_EQ(choose_crash_report(game_, kLaunchMs), at_launch) << "a time equal to the launch counts";
  const stdfs::path newer = report("newer.txt", 2000);
  // Written last but stamped 1000 ms after the launch against 2000 for newer.txt, so the
  // modification time decides, not the order of creation.
  report("older.txt", 1000);
  EXPECT_EQ(choose_crash_report(game_, kLaunchMs), newer);

  // A link is followed to its file; a dangling one is skipped.
  const stdfs::path target = root_ / "elsewhere.log";
  write_file(target, "x");
  set_mtime(target, 3000);
  // The extension is taken from the link's name, since the target ends in .log.
  stdfs::create_symlink(target, game_ / "crash-reports" / "linked.txt");
  stdfs::create_symlink(root_ / "gone", game_ / "crash-reports" / "dangling.txt");
  EXPECT_EQ(choose_crash_report(game_, kLaunchMs), game_ / "crash-reports" / "linked.txt");
  // A negative launch time counts as the epoch.
  EXPECT_TRUE(choose_crash_report(game_, -5).has_value());
}

TEST_F(GameExit, ExcerptKeepsTheLastSixtyLinesOfTheLastBytes) {
  const stdfs::path log = logs_ / "game.log";
  EXPECT_EQ(read_log_excerpt(log, game_, logs_), std::nullopt) << "missing log";
  write_file(log, "");
  // The two outcomes differ: a log that cannot be found gives no value, an empty one gives an
  // empty text.
  EXPECT_EQ(read_log_excerpt(log, game_, logs_), "") << "an empty log is an empty text";
  write_file(log, "one\r\ntwo\n\nthree\n");
  // Carriage returns and the final line break are dropped, while the blank line in the middle is
  // kept.
  EXPECT_EQ(read_log_excerpt(log, game_, logs_), "one\ntwo\n\nthree");
  write_file(log, "no break at the end");
  EXPECT_EQ(read_log_excerpt(log, game_, logs_), "no break at the end");

  // 70,000 bytes: a first line of 69,000 bytes marked at both ends, then 100 short lines.
  std::string big = "HEAD" + std::string(68992, 'x') + "TAIL\n";
  for (int i = 0; i < 100; ++i) big += "line " + std::to_string(i) + "\n";
  // Fills up to the exact size. The first line takes 69,001 bytes with its break and the hundred
  // short ones 70 + 720 = 790, which leaves 209: 208 letters and a break.
  big += std::string(70000 - big.size() - 1, 'y') + "\n";
  ASSERT_EQ(big.size(), 70000u);
  write_file(log, big);
  const std::string excerpt = *read_log_excerpt(log, game_, logs_);
  EXPECT_EQ(excerpt.find("HEAD"), std::string::npos) << "only the last 65536 bytes are read";
  EXPECT_EQ(excerpt.find("line 40\n"), std::string::npos);
  EXPECT_EQ(excerpt.rfind("line 41\n", 0), 0u) << "59 lines and the filler line are kept";
  // Sixty lines are joined by 59 breaks, the last one having been dropped.
  EXPECT_EQ(std::count(excerpt.begin(), excerpt.end(), '\n'), 59);

  // Invalid bytes are replaced; the home folder and the two folders are masked.
  const test::ScopedEnv no_profile("USERPROFILE", nullptr);
  const test::ScopedEnv home("HOME", "/home/joueur");
  write_file(log, "bad \xff byte\nfrom /home/joueur/x in " + game_.string() + "/mods and " + logs_.string() + "\n");
  EXPECT_EQ(read_log_excerpt(log, game_, logs_),
            "bad \xEF\xBF\xBD byte\nfrom <USER_HOME>/x in <OMBREL_PATH>/mods and <OMBREL_PATH>");
}

// The loader's argument list as it writes it into the game log: the identifiers it leaves in plain are
// masked.
TEST_F(GameExit, ExcerptMasksTheLoaderArgumentList) {
  const test::ScopedEnv no_profile("USERPROFILE", nullptr);
  const test::ScopedEnv home("HOME", "/home/joueur");
  const stdfs::path log = logs_ / "latest.log";
  write_file(
      log,
      "[16:41:31] [main/INFO] [cp.mo.mo.Launcher/MODLAUNCHER]: ModLauncher running: args [--username, "
      "Steve, --version, 1.20.1-forge-47.2.0, --gameDir, " +
          game_.string() +
          ", --assetIndex, 5, "
          "--uuid, 0f1e2d3c4b5a69788796a5b4c3d2e1f0, --accessToken, **********, --clientId, "
          "NzQ1ZTlmYzItMWQ0Yi00YjE3LWEyYzgtYmYyNmU0OTgzMQ==, --xuid, 2535428371946021, --userType, msa, "
          "--launchTarget, forge_client]\n[16:41:32] [main/INFO]: Stopping!\n");
  // Values are masked by the name of the argument before them. The user name and versions stay
  // readable, the token already written as stars is replaced as well, and the commas and closing
  // bracket survive.
  EXPECT_EQ(
      read_log_excerpt(log, game_, logs_),
      "[16:41:31] [main/INFO] [cp.mo.mo.Launcher/MODLAUNCHER]: ModLauncher running: args [--username, Steve, "
      "--version, 1.20.1-forge-47.2.0, --gameDir, <OMBREL_PATH>, --assetIndex, 5, --uuid, <REDACTED>, "
      "--accessToken, <REDACTED>, --clientId, <REDACTED>, --xuid, <REDACTED>, --userType, msa, "
      "--launchTarget, forge_client]\n[16:41:32] [main/INFO]: Stopping!");
}

TEST(ExitHint, OutOfMemoryBeforeGraphicsCaseIgnored) {
  // The fourth row holds both a graphics and a memory phrase, and memory wins. The sixth has an
  // empty excerpt, so its hint can come from the report's head alone.
  const struct {
    const char* excerpt;
    const char* head;
    std::optional<std::string> hint;
  } cases[] = {
      {"Exception in thread \"main\" java.lang.OutOfMemoryError: Java heap space", "", "out_of_memory"},
      {"Could not reserve enough space for object heap", "", "out_of_memory"},
      {"There is insufficient memory for the Java Runtime Environment", "", "out_of_memory"},
      {"GLFW error 65542 ... OutOfMemoryError", "", "out_of_memory"},
      {"[Render thread/ERROR]: GLFW Error 65542: GLX", "", "graphics"},
      {"", "org.lwjgl.glfw.GLFWException: Failed to create the context", "graphics"},
      {"OpenGL 3.2 is NOT supported", "", "graphics"},
      {"out of", "memory", std::nullopt},  // the line break between the two texts parts them
      {"Stopping!", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_hint(c.excerpt, c.head), c.hint) << c.excerpt << " | " << c.head;
}

TEST_F(GameExit, EventFromStatusLogAndReport) {
  const stdfs::path log = logs_ / "game.log";
  write_file(log, "java.lang.OutOfMemoryError\n");

  GameExitEvent clean = analyze(process::ExitStatus{0, 0, false}, log);
  EXPECT_TRUE(clean.success);
  EXPECT_EQ(clean.exit_code, 0);
  EXPECT_EQ(clean.hint, std::nullopt) << "a clean exit has no hint whatever its log says";

  GameExitEvent failed = analyze(process::ExitStatus{1, 0, false}, log);
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.hint, "out_of_memory");

  const GameExitEvent killed = analyze(process::ExitStatus{std::nullopt, 9, false}, log);
  const GameExitEvent lost = analyze(std::nullopt, log);
  // A process ended by a signal and one whose status was not obtained look alike here: a failure
  // without an exit code.
  for (const GameExitEvent& e : {killed, lost}) {
    EXPECT_FALSE(e.success);
    EXPECT_EQ(e.exit_code, std::nullopt);
  }

  // Without a log the hint comes from the crash report's head alone.
  const stdfs::path crash = report("crash-client.txt", 10, "Description: GLFW error 65543\n");
  // game.log still speaks of memory, so a "graphics" hint shows that the log passed in is the one
  // consulted.
  GameExitEvent no_log = analyze(process::ExitStatus{255, 0, false}, logs_ / "absent.log");
  EXPECT_EQ(no_log.log_excerpt, std::nullopt);
  EXPECT_EQ(no_log.crash_report_path, crash.string());
  EXPECT_EQ(no_log.hint, "graphics");
  // The measured duration depends on the clock, so it is fixed before the exact comparison of the
  // JSON.
  no_log.duration_secs = 7;
  // Comparing the dump also fixes the order of the keys. The paths are pasted in unescaped, which
  // holds while the temporary path has no quote or backslash.
  EXPECT_EQ(to_json(no_log).dump(),
            R"({"pid":42,"exitCode":255,"success":false,"durationSecs":7,"logPath":")" + (logs_ / "absent.log").string() +
                R"(","crashReportPath":")" + crash.string() + R"(","logExcerpt":null,"hint":"graphics"})");
  // Absent values are written as null rather than left out, so the set of keys stays the same.
  EXPECT_EQ(to_json(GameExitEvent{}).dump(),
            R"({"pid":0,"exitCode":null,"success":false,"durationSecs":0,"logPath":"",)"
            R"("crashReportPath":null,"logExcerpt":null,"hint":null})");

  // The duration runs from the watch start; a start in the future reads 0.
  EXPECT_GE(analyze_game_exit(std::nullopt, std::chrono::steady_clock::now() - std::chrono::seconds(5), 1, game_,
                              log, logs_, kLaunchMs)
                .duration_secs,
            5u);
  EXPECT_EQ(analyze_game_exit(std::nullopt, std::chrono::steady_clock::now() + std::chrono::hours(1), 1, game_, log,
                              logs_, kLaunchMs)
                .duration_secs,
            0u);
}

}  // namespace
}  // namespace ov::launch
