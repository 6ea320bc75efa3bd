// Shared state: the operation lock with its stale-flag reset, and the app data directories.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/app_dirs.hpp"
#include "app/app_state.hpp"
#include "app/context.hpp"
#include "platform/log/log.hpp"
#include "test_support/temp_dir.hpp"

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

namespace {
// stale_warnings compares this text for whole-string equality, accents included, so a reworded
// warning counts as zero and the 1u expectations below fail.
constexpr const char* kStaleFlag = "indicateur de synchronisation obsolète réinitialisé";

// Counts the matching records captured so far. Nothing clears the capture between calls, so the
// result is a running total: the test below expects 0, then 1, then still 1.
size_t stale_warnings(const ov::log::Capture& capture) {
  size_t n = 0;
  for (const auto& r : capture.records()) {
    if (r.level == ov::log::Level::Warn && r.target == "ombrel_vale_launcher_lib::commands" &&
        r.message == kStaleFlag) {
      ++n;
    }
  }
  return n;
}
}  // namespace

TEST(OperationLock, StaleFlagWarnsOnceAndIsCleared) {
  ov::AppState state;
  // Declared before the first acquisition, so that a warning from any of the three can be counted.
  ov::log::Capture capture;
  { auto guard = ov::acquire_operation_lock(*state.operation_lock, *state.sync_in_progress); }
  EXPECT_EQ(stale_warnings(capture), 0u);

  // The flag is raised while nobody holds the lock, which is the stale state. Each guard lives in
  // its own block, so the lock is free again before the next acquisition; without the blocks the
  // thread would wait on itself.
  state.sync_in_progress->store(true);
  { auto guard = ov::acquire_operation_lock(*state.operation_lock, *state.sync_in_progress); }
  EXPECT_EQ(stale_warnings(capture), 1u);
  EXPECT_FALSE(state.sync_in_progress->load());

  { auto guard = ov::acquire_operation_lock(*state.operation_lock, *state.sync_in_progress); }
  // An unchanged total shows that the third acquisition found the flag already cleared.
  EXPECT_EQ(stale_warnings(capture), 1u);
}

// The test thread holds the lock, a first task queues on it, and a second task must still
// complete. That fails if a waiting task blocks the only thread able to run others.
TEST(OperationLock, SecondCallerWaitsWithoutHoldingUpOtherTasks) {
  ov::test::TempDir dir;
  ov::Context ctx(ov::build_settings(), {.data_dir = dir.path()});
  auto& state = ctx.app_state();
  auto held = ov::acquire_operation_lock(*state.operation_lock, *state.sync_in_progress);

  std::atomic<bool> second_entered{false};
  // The lambda captures locals by reference, so second.get() below must return before they go out
  // of scope.
  auto second = ctx.tasks().submit([&] {
    auto guard = ov::acquire_operation_lock(*state.operation_lock, *state.sync_in_progress);
    second_entered = true;
  });
  while (state.operation_lock->waiters() == 0) std::this_thread::yield();
  // Another task still runs while the first one waits on the lock.
  EXPECT_EQ(ctx.tasks().submit([] { return 42; }).get(), 42);
  // The loop above has seen a waiter, so the task has reached the lock by now; a false value means
  // it is held back, not that it has yet to start.
  EXPECT_FALSE(second_entered.load());
  // The release must come before second.get(), otherwise the two would wait for each other
  // forever.
  held.release();
  second.get();
  EXPECT_TRUE(second_entered.load());
}

TEST(AppState, CopiesShareHandles) {
  ov::AppState a;
  // The copy duplicates the pointers, not what they point to: a write through b must be readable
  // through a, for the game pid as for the flag.
  ov::AppState b = a;
  *b.game_pid->lock() = 1234u;
  EXPECT_EQ(*a.game_pid->lock(), std::optional<std::uint32_t>(1234u));
  b.sync_in_progress->store(true);
  EXPECT_TRUE(a.sync_in_progress->load());
}

TEST(ResolveAppDirs, CreatesTheFoldersAndAnswersTheSamePathsTwice) {
  ov::test::TempDir dir;
  // Neither "fresh" nor "share" exists yet, so the missing parents have to be created as well.
  ov::Context ctx(ov::build_settings(), {.data_dir = dir.path() / "fresh" / "share"});
  auto first = ov::resolve_app_dirs(ctx);
  ASSERT_TRUE(first) << first.error().text();
  const fsys::path base = dir.path() / "fresh/share/fr.falkrest.ombrel-vale";
  EXPECT_EQ(first->app_data_dir, base.string());
  EXPECT_EQ(first->cache_dir, (base / "cache").string());
  EXPECT_EQ(first->modpacks_dir, (base / "modpacks").string());
  EXPECT_EQ(first->profiles_dir, (base / "profiles").string());
  EXPECT_EQ(first->logs_dir, (base / "logs").string());
  EXPECT_EQ(first->java_dir, (base / "java").string());
  for (const char* sub : {"cache", "modpacks", "profiles", "logs", "java"}) {
    EXPECT_TRUE(fsys::is_directory(base / sub)) << sub;
  }
  // This time the folders are already there, which must not count as an error.
  auto second = ov::resolve_app_dirs(ctx);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->java_dir, first->java_dir);
}

TEST(ResolveAppDirs, StopsAtTheFirstFolderThatCannotBeCreated) {
  ov::test::TempDir dir;
  ov::Context ctx(ov::build_settings(), {.data_dir = dir.path()});
  const fsys::path base = dir.path() / "fr.falkrest.ombrel-vale";
  fsys::create_directories(base);
  // A regular file takes the name of the third folder. Folders are made in the order cache,
  // modpacks, profiles, logs, java, so the first two exist afterwards and are not rolled back,
  // while the last two are never reached.
  std::ofstream(base / "profiles") << "not a folder";
  auto result = ov::resolve_app_dirs(ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "File exists (os error 17)");
  EXPECT_TRUE(fsys::is_directory(base / "cache"));
  EXPECT_TRUE(fsys::is_directory(base / "modpacks"));
  EXPECT_FALSE(fsys::exists(base / "logs"));
  EXPECT_FALSE(fsys::exists(base / "java"));
}

TEST(UserDataDir, XdgDataHomeOnlyWhenAbsolute) {
  // Fixes HOME so that the expected fallback, /home/player/.local/share, does not depend on the
  // machine running the test.
  ov::test::ScopedEnv home("HOME", "/home/player");
  {
    ov::test::ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(ov::user_data_dir(), fsys::path("/data/xdg"));
    EXPECT_EQ(ov::app_data_dir("fr.falkrest.ombrel-vale"), fsys::path("/data/xdg/fr.falkrest.ombrel-vale"));
  }
  {
    ov::test::ScopedEnv xdg("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(ov::user_data_dir(), fsys::path("/home/player/.local/share"));
  }
  {
    ov::test::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(ov::user_data_dir(), fsys::path("/home/player/.local/share"));
  }
}
