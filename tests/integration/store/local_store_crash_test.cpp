// A process rewriting the local store, killed at varied points, never leaves a store that the next load
// quarantines: it loads the old or the new object.
#include "store/local_store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "platform/log/log.hpp"
#include "test_support/kill_child.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

// Two values of the same size, different in every byte, large enough that a write takes a while.
std::string value(char fill) {
  return std::string(1 << 20, fill);
}

// In the forked child: sets the value to A and B in turn until killed; one byte on `ready` after the first
// finished save.
[[noreturn]] void rewrite_forever(const stdfs::path& data_dir, int ready) {
  ov::Context ctx(ov::build_settings(), {.data_dir = data_dir});
  ov::LocalStore store;
  const std::string a = value('a');
  const std::string b = value('b');
  for (unsigned long i = 0;; ++i) {
    if (!store.set(ctx, "blob", i % 2 ? a : b)) ::_exit(3);
    if (i == 0 && ::write(ready, "r", 1) != 1) ::_exit(4);
  }
}

TEST(LocalStoreCrash, KilledWriterLeavesALoadableStore) {
  ov::test::TempDir scratch;
  const stdfs::path dir = scratch.path() / ov::build_settings().identifier;
  {
    ov::Context ctx(ov::build_settings(), {.data_dir = scratch.path()});
    ov::LocalStore store;
    ASSERT_TRUE(store.set(ctx, "settings", Json{{"general", {{"installRoot", "/games"}}}}));
    ASSERT_TRUE(store.set(ctx, "blob", value('a')));
  }

  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    // Delays from a fixed sequence spread the kill over both writes, their flushes and renames.
    const auto child = ov::test::kill_child_after([&](int ready) { rewrite_forever(scratch.path(), ready); },
                                                  std::chrono::microseconds((round * 7919) % 20000));
    ASSERT_TRUE(child.ready) << "writer failed before its first save, status " << child.status;
    ASSERT_TRUE(child.killed()) << "writer stopped on its own, status " << child.status;

    ov::log::Capture capture;
    ov::Context ctx(ov::build_settings(), {.data_dir = scratch.path()});
    ov::LocalStore store;
    auto blob = store.get(ctx, "blob");
    ASSERT_TRUE(blob) << "round " << round << ": " << blob.error().text();
    const std::string now = blob->get<std::string>();
    ASSERT_TRUE(now == value('a') || now == value('b')) << "round " << round;
    EXPECT_EQ(store.get(ctx, "settings").value(), (Json{{"general", {{"installRoot", "/games"}}}}));
    for (const auto& r : capture.records()) {
      ASSERT_EQ(r.level, ov::log::Level::Info) << "round " << round << ": " << r.message;
    }
    for (const auto& e : stdfs::directory_iterator(dir)) {
      ASSERT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
    }
  }
}

}  // namespace
