// The game session lock against real processes: a live "java", a dead pid, a reused pid, a damaged file.
#include "launch/game_session.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "platform/process/spawn.hpp"
#include "platform/sysinfo/process_info.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/fifo.hpp"
#include "test_support/temp_dir.hpp"

namespace ov::launch {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Runs the session lock functions against real child processes and a lock file in a temporary data
// folder. The tests let the writer record a pid, or put a hand-made lock or damaged file in its
// place, then call game_session_active or clear_stale_session_lock and check both the answer and
// whether the file is still there. The constructor creates the app data folder because put_lock
// writes straight into it. Sleepers from start_sleeper are kept in children_, so their pids can be
// used for the whole test body.
class GameSession : public ::testing::Test {
 protected:
  GameSession() : ctx_(build_settings(), {.data_dir = tmp_.path() / "data"}) {
    stdfs::create_directories(*ctx_.app_data_dir());
  }

  stdfs::path lock_path() const { return *session_lock_path(ctx_); }

  // A copy of /bin/sleep under `name`, running until the test ends.
  std::uint32_t start_sleeper(const std::string& name) {
    const stdfs::path exe = tmp_.path() / name;
    // copy_file without options throws when the target exists, so a second sleeper of the same
    // name reuses the copy.
    if (!stdfs::exists(exe)) stdfs::copy_file("/bin/sleep", exe);
    process::SpawnOptions o;
    o.argv = {exe.string(), "300"};
    auto child = process::spawn(o);
    EXPECT_TRUE(child) << child.error().text();
    const auto pid = static_cast<std::uint32_t>(child->pid());
    // Seen under its own name once exec has happened.
    for (int i = 0; i < 2000; ++i) {
      const auto info = sysinfo::process_info(pid);
      if (info && info->name == name) break;
      std::this_thread::sleep_for(1ms);
    }
    children_.push_back(std::move(*child));
    return pid;
  }

  static std::uint32_t dead_pid() {
    process::SpawnOptions o;
    o.argv = {"/bin/true"};
    auto done = process::spawn(o);
    const auto pid = static_cast<std::uint32_t>(done->pid());
    // wait() reaps the process, so the returned pid does not even name a zombie.
    EXPECT_TRUE(done->wait());
    return pid;
  }

  void put_lock(const MinecraftSessionLock& lock) { test::write_text(lock_path(), session_lock_text(lock)); }

  // started_at defaults to the moment of each call, so a lock made without it was written after
  // the boot.
  static MinecraftSessionLock lock_for(
      std::uint32_t pid, std::optional<std::uint64_t> start,
      std::chrono::system_clock::time_point started_at = std::chrono::system_clock::now()) {
    return MinecraftSessionLock{pid, start, "/tmp/game.log", started_at};
  }

  // tmp_ comes first because ctx_ takes its data folder from it. children_ is last and so
  // destroyed first, before the folder with their executables goes.
  test::TempDir tmp_;
  Context ctx_;
  std::vector<process::Child> children_;
};

TEST_F(GameSession, WriterRecordsTheLiveProcessAndItsStartTime) {
  const std::uint32_t pid = start_sleeper("java");
  ASSERT_TRUE(write_minecraft_session_lock(ctx_, pid, tmp_.path() / "logs" / "minecraft-1.log"));
  // The writer fills a ".tmp" file beside the lock and renames it into place, so none may be left
  // after a success.
  EXPECT_FALSE(stdfs::exists(lock_path().string() + ".tmp"));
  auto read = read_minecraft_session_lock(ctx_);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->pid, pid);
  EXPECT_EQ((*read)->process_start_time, sysinfo::process_info(pid)->start_time);
  EXPECT_EQ((*read)->log_path, (tmp_.path() / "logs" / "minecraft-1.log").string());
  EXPECT_TRUE(game_session_active(ctx_).value());
  EXPECT_TRUE(stdfs::exists(lock_path()));

  // A vanished process is written without a start time.
  const std::uint32_t gone = dead_pid();
  ASSERT_TRUE(write_minecraft_session_lock(ctx_, gone, "/tmp/x.log"));
  EXPECT_EQ(test::read_text(lock_path()).find("processStartTime"), std::string::npos);
}

TEST_F(GameSession, LivenessByStartTimeNameAndBootTime) {
  const std::uint32_t java = start_sleeper("java");
  const std::uint32_t javaw = start_sleeper("JavaW");
  const std::uint32_t other = start_sleeper("bash");
  const std::uint64_t java_start = sysinfo::process_info(java)->start_time;
  const std::uint64_t other_start = sysinfo::process_info(other)->start_time;
  const auto boot = std::chrono::system_clock::time_point(std::chrono::seconds(sysinfo::boot_time()));
  // The last two rows are offsets from the boot time and would mean nothing with a value of 0.
  ASSERT_GT(sysinfo::boot_time(), 0u);
  struct Case {
    const char* name;
    MinecraftSessionLock lock;
    bool live;
  };
  // A recorded start time decides alone: "bash" is live when it matches, and a real "java" is not
  // when it is off by one. Without one the name decides, and the lock must not be older than the
  // boot by more than 120 s: boot - 120 s still counts, boot - 121 s does not.
  const Case cases[] = {
      {"same start time, not even java", lock_for(other, other_start), true},
      {"pid reused: start time differs", lock_for(java, java_start - 1), false},
      {"dead pid", lock_for(dead_pid(), std::nullopt), false},
      {"no start time, java", lock_for(java, std::nullopt), true},
      {"no start time, javaw any case", lock_for(javaw, std::nullopt), true},
      {"no start time, not java", lock_for(other, std::nullopt), false},
      {"written before this boot", lock_for(java, std::nullopt, boot - 121s), false},
      {"exactly 120 s before the boot", lock_for(java, std::nullopt, boot - 120s), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row before may have left its lock or lost it, so each row writes its own.
    put_lock(c.lock);
    auto active = game_session_active(ctx_);
    ASSERT_TRUE(active) << active.error().text();
    EXPECT_EQ(*active, c.live);
    // A stale lock is removed by the check, a live one stays.
    EXPECT_EQ(stdfs::exists(lock_path()), c.live);
  }
}

TEST_F(GameSession, ADamagedLockIsAnErrorAndStays) {
  EXPECT_EQ(game_session_active(ctx_), false);  // no file
  const std::string path = lock_path().string();
  struct Case {
    std::string text;
    const char* error;
  };
  // The second row needs its explicit length: the object is 57 bytes and the 58th is the NUL,
  // while a plain C string would stop there and leave a valid lock. Trailing text, a repeated key,
  // a negative pid and a bad date fail in parsing; the byte 0xff is not valid UTF-8 and already
  // fails in reading.
  const Case cases[] = {
      {"{not json", "parse "},
      {std::string("{\"pid\":1,\"logPath\":\"\",\"startedAt\":\"2026-01-01T00:00:00Z\"}\0x", 58), "parse "},
      {"{\"pid\":1,\"logPath\":\"\",\"startedAt\":\"2026-01-01T00:00:00Z\"} x", "parse "},
      {"{\"pid\":1,\"pid\":2,\"logPath\":\"\",\"startedAt\":\"2026-01-01T00:00:00Z\"}", "parse "},
      {"{\"pid\":-1,\"logPath\":\"\",\"startedAt\":\"2026-01-01T00:00:00Z\"}", "parse "},
      {"{\"pid\":1,\"logPath\":\"\",\"startedAt\":\"yesterday\"}", "parse "},
      {"{\"pid\":1,\"logPath\":\"\xff\",\"startedAt\":\"2026-01-01T00:00:00Z\"}", "read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::write_text(path, c.text);
    auto active = game_session_active(ctx_);
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error().text(), c.error + path);
    EXPECT_TRUE(stdfs::exists(path));
    // Several rows do hold pid 1, yet a lock that cannot be parsed is not removed even for that
    // pid.
    EXPECT_FALSE(clear_stale_session_lock(ctx_, 1));
    EXPECT_TRUE(stdfs::exists(path));
  }
  // A FIFO in the lock's place is an unreadable lock, never waited on.
  stdfs::remove(path);
  // A plain open of a FIFO for reading blocks until a writer comes, which would hang the check.
  test::Fifo fifo(path);
  auto active = game_session_active(ctx_);
  ASSERT_FALSE(active);
  EXPECT_EQ(active.error().text(), "read " + path);
  EXPECT_FALSE(fifo.rescued());
}

TEST_F(GameSession, ClearingSparesALiveLockOfAnotherPid) {
  const std::uint32_t java = start_sleeper("java");
  const std::uint32_t gone = dead_pid();
  put_lock(lock_for(java, std::nullopt));
  // The lock names another pid and that process is a live "java", so the call succeeds and removes
  // nothing.
  ASSERT_TRUE(clear_stale_session_lock(ctx_, gone));
  EXPECT_TRUE(stdfs::exists(lock_path()));
  // The expected pid itself: removed without looking at the process.
  ASSERT_TRUE(clear_stale_session_lock(ctx_, java));
  EXPECT_FALSE(stdfs::exists(lock_path()));
  // Already gone: success.
  EXPECT_TRUE(clear_stale_session_lock(ctx_, java));
  // Another pid whose process is gone: removed.
  put_lock(lock_for(gone, 12345));
  ASSERT_TRUE(clear_stale_session_lock(ctx_, java));
  EXPECT_FALSE(stdfs::exists(lock_path()));
}

TEST_F(GameSession, ErrorsNameTheirStep) {
  // A folder where the temporary file goes, and one where the lock goes.
  stdfs::create_directories(lock_path().string() + ".tmp");
  // Opening a folder for writing fails with EISDIR, number 21 on Linux. The outer text names the
  // step and path, and the system's message is kept as its cause.
  auto write = write_minecraft_session_lock(ctx_, 1, "/tmp/x");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().text(), "write " + lock_path().string() + ".tmp");
  ASSERT_TRUE(write.error().cause);
  EXPECT_EQ(write.error().cause->text(), "Is a directory (os error 21)");
  stdfs::remove(lock_path().string() + ".tmp");

  // The temporary file can be written this time; only the rename onto a folder fails.
  stdfs::create_directories(lock_path() / "inner");
  auto rename = write_minecraft_session_lock(ctx_, 1, "/tmp/x");
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error().text(), "rename " + lock_path().string() + ".tmp -> " + lock_path().string());
  EXPECT_EQ(game_session_active(ctx_).error().text(), "read " + lock_path().string());

  // The data folder is a regular file here, so the writer fails at creating the app folder below
  // it, before it writes anything.
  Context no_home(build_settings(), {.data_dir = tmp_.path() / "file"});
  test::write_text(tmp_.path() / "file", "");
  auto mkdir = write_minecraft_session_lock(no_home, 1, "/tmp/x");
  ASSERT_FALSE(mkdir);
  EXPECT_EQ(mkdir.error().text(), "mkdir " + (tmp_.path() / "file" / build_settings().identifier).string());
}

}  // namespace
}  // namespace ov::launch
