// The instance lock: taking it, judging an existing one against real processes, the fallbacks and the race.
#include "app/instance_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/unique_fd.hpp"
#include "platform/process/spawn.hpp"
#include "test_support/temp_dir.hpp"

namespace ov {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const stdfs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void set_age(const stdfs::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A copy of sleep under a chosen name, running until the test ends.
struct NamedProcess {
  stdfs::path exe;
  process::Child child;

  NamedProcess(const stdfs::path& dir, const std::string& name) : exe(dir / name) {
    stdfs::create_directories(dir);
    stdfs::copy_file("/bin/sleep", exe, stdfs::copy_options::overwrite_existing);
    stdfs::permissions(exe, stdfs::perms::owner_all);
    process::SpawnOptions options;
    options.argv = {exe.string(), "1000"};
    auto spawned = process::spawn(options);
    if (!spawned) throw std::runtime_error(spawned.error().text());
    child = std::move(*spawned);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(child.pid()); }
};

std::uint32_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<std::uint32_t>(pid);
}

std::string lock_json(std::uint32_t pid, const std::string& exe) {
  return lock_text(LauncherLock{pid, exe, 1});
}

class InstanceLockTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  stdfs::path dir = tmp.path() / "app";
  stdfs::path lock_path = dir / "launcher-instance.lock";
  void SetUp() override { stdfs::create_directories(dir); }
  std::uint32_t owner_in_file() { return parse_lock(read_text(lock_path)).value().pid; }
};

TEST_F(InstanceLockTest, TakesAFreeLockAsOneJsonLineAndLeavesNoTemporaryFile) {
  auto fd = take_instance_lock(dir);
  ASSERT_TRUE(fd) << fd.error().text();
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_ACCMODE, O_RDONLY);

  const std::string text = read_text(lock_path);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"pid":\d+,"exe":"[^"]*","created_at":\d+\}\n)")))
      << text;
  EXPECT_EQ(owner_in_file(), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(parse_lock(text)->exe, stdfs::read_symlink("/proc/self/exe").string());
  for (const auto& entry : stdfs::directory_iterator(dir)) EXPECT_EQ(entry.path(), lock_path);
}

TEST_F(InstanceLockTest, JudgesTheOwnerOfAnExistingLock) {
  const stdfs::path bin = tmp.path() / "bin";
  NamedProcess copy(bin / "copy", "ombrel-vale-launcher");
  NamedProcess other(bin / "other", "another-program");
  NamedProcess replaced(bin / "replaced", "ombrel-vale-launcher");
  // A package upgrade replaced the running binary: /proc now says "... (deleted)".
  stdfs::remove(replaced.exe);
  const std::string expected_exe = "/opt/ombrel/ombrel-vale-launcher";

  struct Case {
    const char* name;
    std::string content;
    std::chrono::seconds age;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"own pid", lock_json(static_cast<std::uint32_t>(::getpid()), expected_exe), 0s, true},
      {"running copy of the program", lock_json(copy.pid(), expected_exe), 0s, true},
      {"running copy, lock older than 48 hours", lock_json(copy.pid(), expected_exe), 49h, true},
      {"running copy whose binary was replaced", lock_json(replaced.pid(), expected_exe), 0s, true},
      {"running process of another program", lock_json(other.pid(), expected_exe), 0s, false},
      {"dead process", lock_json(dead_pid(), expected_exe), 0s, false},
      {"not JSON", "garbage{", 0s, false},
      {"empty file", "", 0s, false},
      {"no created_at", R"({"pid":1,"exe":"/sbin/init"})", 0s, false},
      {"pid of the wrong type", R"({"pid":"1","exe":"/sbin/init","created_at":1})", 0s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(lock_path, c.content);
    set_age(lock_path, c.age);
    auto taken = take_instance_lock(dir);
    if (c.refused) {
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().text(), kAlreadyRunningText);
      EXPECT_EQ(read_text(lock_path), c.content);
    } else {
      ASSERT_TRUE(taken) << taken.error().text();
      EXPECT_EQ(owner_in_file(), static_cast<std::uint32_t>(::getpid()));
    }
    stdfs::remove(lock_path);
  }
}

TEST(ProgramName, ComparesNormalisedNamesWithTheCutProcessName) {
  struct Case {
    const char* actual;
    const char* expected;
    bool same;
  };
  const Case cases[] = {
      {"ombrel-vale-launcher", "ombrel-vale-launcher", true},
      {"Ombrel-Vale-Launcher.EXE", "ombrel-vale-launcher", true},
      {"ombrel-vale-launcher", "OMBREL-VALE-LAUNCHER.exe", true},
      {"ombrel-vale-lau", "ombrel-vale-launcher", true},   // 15 bytes: the kernel's cut
      {"ombrel-vale-la", "ombrel-vale-launcher", false},   // 14 bytes
      {"ombrel-vale-launcher", "ombrel-vale-lau", false},  // one-sided
      {"ombrel-vale-launcher2", "ombrel-vale-launcher", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_program_name(c.actual, c.expected), c.same) << c.actual << " / " << c.expected;
}

TEST_F(InstanceLockTest, FallsBackOnTheProcessNameThenOnTheLockAge) {
  LockHost host = LockHost::system();
  LockProcess found;
  host.find_process = [&](std::uint32_t) { return std::optional<LockProcess>(found); };
  const LauncherLock lock{4242, "/opt/ombrel/ombrel-vale-launcher", 1};
  write_text(lock_path, lock_text(lock));

  // The executable path cannot be read (another user's process): the process name stands in.
  found = LockProcess{"ombrel-vale-lau", std::nullopt};
  EXPECT_TRUE(lock_owner_alive(lock, lock_path, host));
  found = LockProcess{"ombrel-vale-la", std::nullopt};
  EXPECT_FALSE(lock_owner_alive(lock, lock_path, host));

  // Nothing to compare: a lock file younger than 48 hours, or dated ahead, is alive.
  found = LockProcess{"", std::nullopt};
  set_age(lock_path, 47h);
  EXPECT_TRUE(lock_owner_alive(lock, lock_path, host));
  set_age(lock_path, -1h);
  EXPECT_TRUE(lock_owner_alive(lock, lock_path, host));
  set_age(lock_path, 49h);
  EXPECT_FALSE(lock_owner_alive(lock, lock_path, host));

  // An empty exe in the lock compares with the own executable's name.
  found = LockProcess{"x", stdfs::path("/usr/bin/ombrel-vale-launcher")};
  host.own_exe = "/home/p/ombrel-vale-launcher";
  EXPECT_TRUE(lock_owner_alive(LauncherLock{4242, "", 1}, lock_path, host));
  host.own_exe = std::nullopt;
  set_age(lock_path, 49h);
  EXPECT_FALSE(lock_owner_alive(LauncherLock{4242, "", 1}, lock_path, host));
}

TEST_F(InstanceLockTest, RemovesOnlyTemporaryFilesOlderThan48Hours) {
  const stdfs::path old_tmp = dir / "launcher-instance.lock.tmp-111";
  const stdfs::path young_tmp = dir / "launcher-instance.lock.tmp-222";
  const stdfs::path unrelated = dir / "launcher-instance.lock.tmpX";
  for (const auto& p : {old_tmp, young_tmp, unrelated}) {
    write_text(p, "x");
    set_age(p, p == young_tmp ? 47h : 49h);
  }
  ASSERT_TRUE(take_instance_lock(dir));
  EXPECT_FALSE(stdfs::exists(old_tmp));
  EXPECT_TRUE(stdfs::exists(young_tmp));
  EXPECT_TRUE(stdfs::exists(unrelated));
}

// Hosts without hard links: the renamed temporary file is held for reading; where renaming without replacing
// is refused too, the lock file is created and held for writing.
struct NoLinkMode {
  const char* name;
  int rename_error;  // 0: the real renameat2
  int access;
};
const NoLinkMode kNoLinkModes[] = {
    {"rename without replacing", 0, O_RDONLY},
    {"created in place", EINVAL, O_WRONLY},
};

LockHost no_link_host(const NoLinkMode& mode) {
  LockHost host = LockHost::system();
  host.hard_link = [](const stdfs::path&, const stdfs::path&) { return EPERM; };
  if (mode.rename_error != 0)
    host.rename_noreplace = [e = mode.rename_error](const stdfs::path&, const stdfs::path&) { return e; };
  return host;
}

TEST_F(InstanceLockTest, WithoutHardLinksTheLockFileStillHoldsTheJsonLine) {
  for (const NoLinkMode& mode : kNoLinkModes) {
    SCOPED_TRACE(mode.name);
    const LockHost host = no_link_host(mode);
    ::unlink(lock_path.c_str());
    auto fd = take_instance_lock(dir, host);
    ASSERT_TRUE(fd) << fd.error().text();
    EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_ACCMODE, mode.access);
    EXPECT_EQ(parse_lock(read_text(lock_path))->pid, host.own_pid);
    EXPECT_TRUE(read_text(lock_path).ends_with("}\n"));
    for (const auto& entry : stdfs::directory_iterator(dir)) EXPECT_EQ(entry.path(), lock_path);

    // A live owner still refuses.
    auto again = take_instance_lock(dir, host);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), kAlreadyRunningText);
  }
}

TEST_F(InstanceLockTest, AStaleLockThatCannotBeRemovedFailsAfterTheSecondAttempt) {
  stdfs::create_directory(lock_path);  // unreadable as a lock, and unlink refuses it
  auto taken = take_instance_lock(dir);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), kLockNotAcquiredText);
}

TEST_F(InstanceLockTest, AnUnwritableFolderFailsWithOpenAndTheLockPath) {
  const stdfs::path not_a_dir = tmp.path() / "file";
  write_text(not_a_dir, "");
  auto taken = take_instance_lock(not_a_dir);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "open " + (not_a_dir / "launcher-instance.lock").string());
}

// Starts `starts` forked copies taking the lock at once; one verdict each: W took it, R was refused as already
// running, E failed otherwise. The owner holds the lock until every verdict is in.
std::string race_starts(const stdfs::path& dir, int starts, const LockHost& host = LockHost::system()) {
  int start[2];
  int results[2];
  int release[2];
  if (::pipe(start) != 0 || ::pipe(results) != 0 || ::pipe(release) != 0) return "pipe";
  std::vector<pid_t> children;
  for (int i = 0; i < starts; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      ::close(start[1]);
      ::close(results[0]);
      ::close(release[1]);
      char b;
      (void)::read(start[0], &b, 1);  // every child starts when the parent closes the pipe
      LockHost own = host;
      own.own_pid = static_cast<std::uint32_t>(::getpid());
      auto taken = take_instance_lock(dir, own);
      const char verdict = taken ? 'W' : (taken.error().text() == kAlreadyRunningText ? 'R' : 'E');
      (void)::write(results[1], &verdict, 1);
      if (taken) (void)::read(release[0], &b, 1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(results[1]);
  ::close(release[0]);
  ::close(start[1]);

  std::string verdicts;
  char buf[64];
  while (verdicts.size() < children.size()) {
    const ssize_t n = ::read(results[0], buf, sizeof buf);
    if (n <= 0) break;
    verdicts.append(buf, static_cast<std::size_t>(n));
  }
  ::close(release[1]);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  ::close(results[0]);
  return verdicts;
}

// The sorted verdicts of a race won by exactly one start.
std::string one_winner(int starts) {
  std::string verdicts(starts - 1, 'R');
  verdicts += 'W';
  return verdicts;
}

TEST_F(InstanceLockTest, FiftySimultaneousStartsLeaveExactlyOneOwner) {
  constexpr int kStarts = 50;
  std::string verdicts = race_starts(dir, kStarts);
  std::sort(verdicts.begin(), verdicts.end());
  EXPECT_EQ(verdicts, one_winner(kStarts));
}

// Every start judges the stale lock; removing it must never take away the lock another start has just won.
TEST_F(InstanceLockTest, StartsRacingOnAStaleLockLeaveExactlyOneOwner) {
  constexpr int kStarts = 50;
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ::unlink(lock_path.c_str());
    // Unreadable, or naming a process of another program.
    write_text(lock_path, round % 2 == 0 ? "" : lock_json(1, "/usr/bin/another-program"));
    std::string verdicts = race_starts(dir, kStarts);
    std::sort(verdicts.begin(), verdicts.end());
    ASSERT_EQ(verdicts, one_winner(kStarts));
  }
  for (const auto& entry : stdfs::directory_iterator(dir)) EXPECT_EQ(entry.path(), lock_path);
}

// Whether the process waits for a flock: the kernel lists waiters with "->" in /proc/locks.
bool waits_on_flock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  const std::string owner = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(owner) != std::string::npos) return true;
  }
  return false;
}

// A start that meets a lock file another start is still writing in place waits for it, then finds it alive.
TEST_F(InstanceLockTest, AStartWaitsForALockFileStillBeingWritten) {
  for (const NoLinkMode& mode : kNoLinkModes) {
    SCOPED_TRACE(mode.name);
    ::unlink(lock_path.c_str());
    // The writer: holds the folder's flock, its lock file created and still empty.
    fs::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0);
    write_text(lock_path, "");
    int verdict[2];
    ASSERT_EQ(::pipe(verdict), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(folder.release());
      LockHost host = no_link_host(mode);
      host.own_pid = static_cast<std::uint32_t>(::getpid());
      auto taken = take_instance_lock(dir, host);
      const char v = taken ? 'W' : (taken.error().text() == kAlreadyRunningText ? 'R' : 'E');
      (void)::write(verdict[1], &v, 1);
      ::_exit(0);
    }
    ::close(verdict[1]);
    pollfd answered{verdict[0], POLLIN, 0};
    while (!waits_on_flock(child) && ::poll(&answered, 1, 10) == 0) {
    }
    write_text(lock_path, lock_json(static_cast<std::uint32_t>(::getpid()),
                                    stdfs::read_symlink("/proc/self/exe").string()));
    ASSERT_EQ(::flock(folder.get(), LOCK_UN), 0);
    char v = 0;
    EXPECT_EQ(::read(verdict[0], &v, 1), 1);
    ::close(verdict[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(v, 'R');
  }
}

// Where the lock cannot be published by a hard link, racing starts must never see it empty or half written.
TEST_F(InstanceLockTest, StartsWithoutHardLinksLeaveExactlyOneOwner) {
  constexpr int kRounds = 40;
  for (const NoLinkMode& mode : kNoLinkModes) {
    const LockHost host = no_link_host(mode);
    for (const int starts : {2, 8}) {
      std::vector<std::string> faults;
      for (int round = 0; round < kRounds; ++round) {
        ::unlink(lock_path.c_str());
        // No lock, or one left by a copy that is gone.
        if (round % 2 == 1) write_text(lock_path, lock_json(dead_pid(), "/usr/bin/ombrel-vale-launcher"));
        std::string verdicts = race_starts(dir, starts, host);
        std::sort(verdicts.begin(), verdicts.end());
        if (verdicts != one_winner(starts)) faults.push_back(verdicts);
      }
      EXPECT_TRUE(faults.empty()) << mode.name << ", " << starts << " starts: " << faults.size() << " of "
                                  << kRounds << " rounds without exactly one owner, first " << faults.front();
    }
  }
}

}  // namespace
}  // namespace ov
