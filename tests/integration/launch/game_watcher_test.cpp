// The watcher, stop and is-running with the stand-in game: its end reported to the page, the records released
// only while they are its own, the window brought forward after an abnormal end, and a launcher that ends
// while the game runs.
#include <signal.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "game_watch_fixture.hpp"
#include "launch/game_control.hpp"
#include "launch/game_exit.hpp"
#include "launch/orchestrator.hpp"
#include "platform/log/log.hpp"
#include "platform/sysinfo/process_info.hpp"
#include "test_support/event_capture.hpp"
#include "test_support/fake_app.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace ov::launch {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr auto kGameTimeout = 120s;

// Tests the condition before the deadline, so one that already holds succeeds whatever the
// timeout. Returns false on timeout and leaves it to the caller to fail the test.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGameTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Running, and not a zombie waiting to be reaped.
bool running(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The line reads "pid (name) state ...", and the name may itself hold spaces or a ')', so the
  // last ')' is the one that closes it. In "42 (a) b) S 1" that is index 8, and the state is at
  // index 10. A process that is gone has no stat file and was answered above.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Kills a game the test could not end otherwise.
struct GameGuard {
  std::uint32_t pid = 0;
  ~GameGuard() {
    // Pid 0 means no game: kill with 0 would signal the test's own process group.
    if (pid != 0 && running(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
};

class Windows final : public WindowHost {
 public:
  ShellWindow* window(std::string_view label) override { return label == kMainWindowLabel ? &main : nullptr; }
  test::FakeWindow main;
};

// The main thread: posted functions wait until the test runs them.
class QueuedPoster final : public MainThreadPoster {
 public:
  // Called from the watcher's thread while the test runs on its own, hence the mutex.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  std::size_t run_all() {
    std::deque<std::function<void()>> queue;
    {
      std::lock_guard lock(mutex_);
      // The queue is taken out under the lock and run after it is released, so a posted function
      // may post again without a deadlock. What it adds waits for the next call and is not counted
      // in this one.
      queue.swap(queue_);
    }
    for (auto& fn : queue) fn();
    return queue.size();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class GameWatch : public ::testing::Test {
 protected:
  // root_ is resolved once and the other paths are built from it, so a symlink in the temporary
  // path cannot make two texts of one path differ.
  GameWatch()
      : root_(stdfs::canonical(tmp_.path())),
        game_(root_ / "game"),
        ctx_(build_settings(), {.data_dir = root_ / "data"}) {
    ctx_.set_event_sink(events_);
    ctx_.set_window_host(windows_);
    ctx_.set_main_thread_poster(poster_);
  }

  test::StartedGame start(const std::string& mode) {
    auto started = test::start_watched_game(ctx_, game_, mode);
    EXPECT_TRUE(started) << started.error().text();
    // The guard holds one pid, that of the latest start. A failed start leaves it at 0 and returns
    // an empty StartedGame.
    guard_.pid = started ? started->pid : 0;
    return started ? *started : test::StartedGame{};
  }

  // The one "minecraft_exited" payload.
  nlohmann::ordered_json exited() {
    EXPECT_TRUE(events_->wait_for(1, kGameTimeout)) << "no event";
    const auto named = events_->named(kGameExitedEvent);
    // The sizes differ if anything was sent under another name, so this also checks that the exit
    // event came alone.
    EXPECT_EQ(named.size(), events_->events().size());
    // A null payload makes the caller's comparisons fail, where front() on an empty vector would
    // be undefined.
    return named.empty() ? nlohmann::ordered_json() : named.front().payload;
  }

  std::uint64_t presence_generation() { return ctx_.presence().state.lock()->generation; }
  stdfs::path lock_path() { return *session_lock_path(ctx_); }

  // The order matters: root_ needs tmp_, game_ needs root_, and ctx_ takes its data folder from
  // root_. guard_ comes after ctx_ and is destroyed before it, so a leftover game is killed while
  // the context still exists.
  test::TempDir tmp_;
  stdfs::path root_, game_;
  std::shared_ptr<test::EventCapture> events_ = std::make_shared<test::EventCapture>();
  std::shared_ptr<Windows> windows_ = std::make_shared<Windows>();
  std::shared_ptr<QueuedPoster> poster_ = std::make_shared<QueuedPoster>();
  Context ctx_;
  GameGuard guard_;
  log::Capture logs_;
};

TEST_F(GameWatch, CleanExitReleasesTheGameAndReportsIt) {
  const std::uint64_t generation = presence_generation();
  // The log holds an out-of-memory line on purpose: with exit code 0 it must not become a hint.
  const test::StartedGame game = start("echo java.lang.OutOfMemoryError: only a log line\nlines 3\n");
  const nlohmann::ordered_json event = exited();
  EXPECT_EQ(event["pid"], game.pid);
  EXPECT_EQ(event["exitCode"], 0);
  EXPECT_EQ(event["success"], true);
  EXPECT_EQ(event["logPath"], game.log_path.string());
  EXPECT_EQ(event["crashReportPath"], nullptr);
  EXPECT_EQ(event["hint"], nullptr) << "a clean exit has no hint";
  const std::string excerpt = event["logExcerpt"];
  EXPECT_THAT(excerpt, HasSubstr("Stand-in line 2"));
  // The fixture sends both output streams to the same log file, so standard error shows up in the
  // excerpt too.
  EXPECT_THAT(excerpt, HasSubstr("writes to standard error too"));

  EXPECT_EQ(*ctx_.app_state().game_pid->lock(), std::nullopt);
  EXPECT_EQ(*ctx_.app_state().game_log_path->lock(), std::nullopt);
  EXPECT_GT(presence_generation(), generation) << "the presence was cleared";
  EXPECT_FALSE(stdfs::exists(lock_path()));
  // The seconds come from the event, so the log line and the event must agree on the duration.
  EXPECT_TRUE(logs_.contains(log::Level::Info,
                             fmt::format("Minecraft (pid {}) fermé normalement après {} s", game.pid,
                                         event["durationSecs"].get<std::uint64_t>())));
  // Checked before the window: with nothing posted, its empty request list is not just work still
  // waiting.
  EXPECT_EQ(poster_->run_all(), 0u);
  EXPECT_TRUE(windows_->main.requests().empty()) << "no window after a clean exit";
}

TEST_F(GameWatch, AbnormalEndBringsTheWindowForwardOnTheMainThread) {
  const struct {
    const char* mode;
    int code;
    const char* hint;
    bool crash_report;
  } cases[] = {
      {"oom\n", 1, "out_of_memory", false},
      {"glfw\nexit 255\n", 255, "graphics", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // exited() returns the first event it finds, so a capture kept from the previous round would
    // hand back the old game's end.
    events_ = std::make_shared<test::EventCapture>();
    ctx_.set_event_sink(events_);
    windows_->main.clear();
    const test::StartedGame game = start(c.mode);
    const nlohmann::ordered_json event = exited();
    EXPECT_EQ(event["exitCode"], c.code);
    EXPECT_EQ(event["success"], false);
    EXPECT_EQ(event["hint"], c.hint);
    EXPECT_EQ(event["crashReportPath"].is_string(), c.crash_report);
    if (c.crash_report) {
      EXPECT_THAT(event["crashReportPath"].get<std::string>(), HasSubstr("/crash-reports/crash-"));
    }
    // The expected text stops before the duration, which varies from run to run.
    EXPECT_TRUE(logs_.contains(log::Level::Warn, fmt::format("Minecraft (pid {}) s'est arrêté anormalement: code Some({}) après",
                                                             game.pid, c.code)));
    EXPECT_TRUE(windows_->main.requests().empty()) << "only the main thread touches the window";
    EXPECT_EQ(poster_->run_all(), 1u);
    EXPECT_THAT(windows_->main.requests(), ElementsAre("show", "unminimize", "set_focus"));
    // Both rounds share the game folder, and a report left here could be taken for the next
    // game's.
    stdfs::remove_all(game_ / "crash-reports");
  }
}

TEST_F(GameWatch, ANewerGameKeepsItsRecords) {
  const test::StartedGame old_game = start("sleep 600\n");
  ASSERT_TRUE(wait_until([&] { return test::read_game_report(game_).has_value(); }));
  // A newer game, a live "java", recorded in the slots and the lock while the old one still runs.
  const stdfs::path newer_java = root_ / "java";
  stdfs::copy_file("/bin/sleep", newer_java);
  process::SpawnOptions o;
  o.argv = {newer_java.string(), "300"};
  auto newer = process::spawn(o);
  ASSERT_TRUE(newer);
  const auto newer_pid = static_cast<std::uint32_t>(newer->pid());
  // Until exec the process still has the test's name; recorded only afterwards, the lock belongs
  // to a live "java".
  ASSERT_TRUE(wait_until([&] {
    auto info = sysinfo::process_info(newer_pid);
    return info && info->name == "java";
  }));
  *ctx_.app_state().game_pid->lock() = newer_pid;
  *ctx_.app_state().game_log_path->lock() = "newer.log";
  ASSERT_TRUE(write_minecraft_session_lock(ctx_, newer_pid, "newer.log"));
  // Read after the newer game is recorded, so a change from here on could only come from the old
  // game's watcher.
  const std::uint64_t generation = presence_generation();

  // A process ended by a signal has no exit code, hence the null in the event and "None" in the
  // log.
  ASSERT_EQ(::kill(static_cast<pid_t>(old_game.pid), SIGKILL), 0);
  const nlohmann::ordered_json event = exited();
  EXPECT_EQ(event["pid"], old_game.pid);
  EXPECT_EQ(event["exitCode"], nullptr);
  EXPECT_TRUE(logs_.contains(log::Level::Warn, "code None après"));
  EXPECT_EQ(*ctx_.app_state().game_pid->lock(), newer_pid);
  EXPECT_EQ(*ctx_.app_state().game_log_path->lock(), "newer.log");
  EXPECT_EQ(presence_generation(), generation) << "the presence is the newer game's";
  auto lock = read_minecraft_session_lock(ctx_);
  ASSERT_TRUE(lock && lock->has_value());
  EXPECT_EQ((*lock)->pid, newer_pid);
}

TEST_F(GameWatch, StopKillsTheRecordedGameAndItsWatcherReportsIt) {
  EXPECT_FALSE(stop_minecraft(ctx_)) << "nothing recorded";
  EXPECT_FALSE(is_minecraft_running(ctx_));

  const test::StartedGame game = start("sleep 600\n");
  ASSERT_TRUE(wait_until([&] { return test::read_game_report(game_).has_value(); }));
  EXPECT_TRUE(is_minecraft_running(ctx_));
  const std::uint64_t generation = presence_generation();
  // stop empties the slots itself. The watcher then no longer finds its own pid there, which is
  // how it knows to leave the presence alone.
  EXPECT_TRUE(stop_minecraft(ctx_));
  EXPECT_EQ(*ctx_.app_state().game_pid->lock(), std::nullopt);
  EXPECT_EQ(*ctx_.app_state().game_log_path->lock(), std::nullopt);

  const nlohmann::ordered_json event = exited();
  EXPECT_EQ(event["pid"], game.pid);
  EXPECT_EQ(event["exitCode"], nullptr);
  EXPECT_EQ(event["success"], false);
  EXPECT_EQ(presence_generation(), generation) << "the stop emptied the slots: the watcher leaves the presence";
  EXPECT_FALSE(stdfs::exists(lock_path()));
  // A stopped game has no exit code and counts as an abnormal end, so the window comes forward as
  // after a crash.
  EXPECT_EQ(poster_->run_all(), 1u);
  EXPECT_THAT(windows_->main.requests(), ElementsAre("show", "unminimize", "set_focus"));
  EXPECT_FALSE(is_minecraft_running(ctx_));
}

TEST_F(GameWatch, StopAndIsRunningOverTheSlotAndTheLock) {
  // A recorded game that has ended: forgotten, its lock removed, and false.
  process::SpawnOptions o;
  o.argv = {"/bin/true"};
  auto done = process::spawn(o);
  // Once reaped, the pid names no process, so the lock below is written without a start time.
  ASSERT_TRUE(done && done->wait());
  const auto dead = static_cast<std::uint32_t>(done->pid());
  *ctx_.app_state().game_pid->lock() = dead;
  *ctx_.app_state().game_log_path->lock() = "dead.log";
  ASSERT_TRUE(write_minecraft_session_lock(ctx_, dead, "dead.log"));
  EXPECT_FALSE(stop_minecraft(ctx_));
  EXPECT_EQ(*ctx_.app_state().game_pid->lock(), std::nullopt);
  EXPECT_EQ(*ctx_.app_state().game_log_path->lock(), std::nullopt);
  EXPECT_FALSE(stdfs::exists(lock_path()));

  // The slot's pid now names an unrelated live process: running, no name compared.
  o.argv = {"/bin/sleep", "300"};
  auto sleeper = process::spawn(o);
  ASSERT_TRUE(sleeper);
  *ctx_.app_state().game_pid->lock() = static_cast<std::uint32_t>(sleeper->pid());
  EXPECT_TRUE(is_minecraft_running(ctx_));

  // Only the lock records a live game; then a corrupt lock with an empty slot.
  ctx_.app_state().game_pid->lock()->reset();
  // The lock is live although the process is named "sleep": the writer records its start time, and
  // a match there needs no name.
  ASSERT_TRUE(write_minecraft_session_lock(ctx_, static_cast<std::uint32_t>(sleeper->pid()), "other.log"));
  EXPECT_TRUE(is_minecraft_running(ctx_));
  EXPECT_FALSE(stop_minecraft(ctx_)) << "a game known only from the lock is not stopped";
  EXPECT_TRUE(running(static_cast<std::uint32_t>(sleeper->pid())));
  test::write_file(lock_path(), "{not json");
  // game_session_active returns an error for such a lock; is_minecraft_running answers false
  // instead, and the file stays.
  EXPECT_FALSE(is_minecraft_running(ctx_));
  EXPECT_TRUE(stdfs::exists(lock_path()));
}

TEST_F(GameWatch, AContextThatEndsLeavesTheGameRunningAndItsWatcherQuiet) {
  test::StartedGame game;
  {
    Context short_lived(build_settings(), {.data_dir = root_ / "other-data"});
    // The capture outlives the inner context, so an event sent after that context ended would
    // still be seen below.
    short_lived.set_event_sink(events_);
    auto started = test::start_watched_game(short_lived, root_ / "other-game", "sleep 600\n");
    ASSERT_TRUE(started) << started.error().text();
    game = *started;
    // Set inside the block, so the game is killed even if a later check ends the test early.
    guard_.pid = game.pid;
  }
  EXPECT_TRUE(running(game.pid)) << "the watcher's child is never destroyed while the game runs";
  ASSERT_EQ(::kill(static_cast<pid_t>(game.pid), SIGKILL), 0);
  // Its watcher still reaps it, and says nothing.
  EXPECT_TRUE(wait_until([&] { return !sysinfo::process_info(game.pid); }));
  EXPECT_TRUE(events_->events().empty());
}

// A launcher process on a data folder starts a game, then is killed or returns from main; the next one refuses
// a launch.
TEST(LauncherEnd, TheGameLivesOnAndTheNextLauncherSeesIt) {
  for (const std::string how : {"hang", "return"}) {
    SCOPED_TRACE(how);
    test::TempDir tmp;
    const stdfs::path root = stdfs::canonical(tmp.path());
    const stdfs::path data = root / "data", game_dir = root / "game";
    process::SpawnOptions o;
    o.argv = {OV_GAME_CHILD, data.string(), game_dir.string(), how};
    o.env = process::current_environment();
    o.err = process::Stdio::inherit();
    auto launcher = process::spawn(o);
    ASSERT_TRUE(launcher) << launcher.error().text();

    Context ctx(build_settings(), {.data_dir = data});
    std::optional<nlohmann::json> report;
    ASSERT_TRUE(wait_until([&] {
      report = test::read_game_report(game_dir);
      // The report gives the game's pid and the lock shows that the launcher has recorded it.
      // Killing the launcher before the lock exists would leave the next one nothing to find.
      return report && stdfs::exists(*session_lock_path(ctx));
    }));
    GameGuard guard{(*report)["pid"].get<std::uint32_t>()};
    if (how == "hang") {
      ASSERT_TRUE(launcher->kill());
    }
    auto ended = launcher->wait();
    ASSERT_TRUE(ended);
    // A killed launcher has no exit code, while one that returned from main gives 0.
    EXPECT_EQ(ended->status.code, how == "hang" ? std::nullopt : std::optional<int>(0));

    EXPECT_TRUE(running(guard.pid));
    // This context has started nothing and its slots are empty, so the refusal rests on the lock
    // alone. For the same reason is-running says true below while stop does nothing.
    auto refused = run_launch(ctx, LaunchInputs{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, LaunchError::Kind::AlreadyRunning);
    EXPECT_TRUE(is_minecraft_running(ctx));
    EXPECT_FALSE(stop_minecraft(ctx));
    EXPECT_TRUE(running(guard.pid));
    EXPECT_TRUE(stdfs::exists(*session_lock_path(ctx)));
  }
}

}  // namespace
}  // namespace ov::launch
