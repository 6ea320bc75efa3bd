// Child processes: arguments, environment, streams, descriptors, exit statuses and time limits.
#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/fake_program.hpp"
#include "test_support/temp_dir.hpp"

namespace ov::process {
namespace {

using namespace std::chrono_literals;

// The "sh" after the script becomes $0, so the extra arguments start at $1 and "$@" holds exactly
// those. The environment contains PATH alone; tests append what else they need.
SpawnOptions shell(const std::string& script, std::vector<std::string> extra = {}) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script, "sh"};
  o.argv.insert(o.argv.end(), extra.begin(), extra.end());
  o.env = {"PATH=/usr/bin:/bin"};
  o.out = Stdio::capture();
  o.err = Stdio::capture();
  return o;
}

// Zombie or gone: the process no longer runs.
bool ended(pid_t pid) {
  // A stat line reads like "42 (sleep) S 1", with the state after the name. The name may itself
  // contain parentheses, so the last one is searched for, and two characters further on stands the
  // state. Empty text means the process entry is gone.
  const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0;
}

bool wait_until_ended(pid_t pid) {
  // The wait lasts up to 2000 rounds of 5 ms, about 10 s.
  for (int i = 0; i < 2000; ++i) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(Spawn, PassesEachArgumentWholeAndOnlyTheGivenEnvironment) {
  // The variable is set in this process only, so the child must print "unset" for it.
  test::ScopedEnv leak("OV_SPAWN_PARENT_ONLY", "1");
  // printf repeats its format for each argument, so the brackets show where one ends and keep the
  // empty one visible.
  SpawnOptions o =
      shell(R"(printf '[%s]' "$@"; printf '%s/%s' "$FOO" "${OV_SPAWN_PARENT_ONLY-unset}" >&2; exit 3)",
            {"a b", "", "c\"d", "--title=x y"});
  o.env.push_back("FOO=bar baz");
  auto done = run(o);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->out, "[a b][][c\"d][--title=x y]");
  EXPECT_EQ(done->err, "bar baz/unset");
  EXPECT_EQ(done->status.code, 3);
  EXPECT_FALSE(done->status.success());
  EXPECT_FALSE(done->status.timed_out);
}

TEST(Spawn, ReportsTheSignalThatEndedTheChild) {
  auto done = run(shell("kill -TERM $$"));
  ASSERT_TRUE(done);
  // A child ended by a signal has no exit code, so callers must not read code without checking it.
  EXPECT_FALSE(done->status.code.has_value());
  EXPECT_EQ(done->status.signal, SIGTERM);
}

TEST(Spawn, LooksProgramsUpInThePathOfTheGivenEnvironment) {
  test::TempDir dir;
  test::write_script(dir.path() / "ov-fake", "printf found");
  test::write_text(dir.path() / "ov-not-executable", "#!/bin/sh\n");
  SpawnOptions o;
  // The search has to pass over the missing first directory and go on to the second.
  o.env = {"PATH=/nonexistent:" + dir.path().string()};
  o.out = Stdio::capture();

  o.argv = {"ov-fake"};
  auto found = run(o);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->out, "found");

  o.argv = {"ov-no-such-program"};
  auto missing = run(o);
  ASSERT_FALSE(missing);
  // A program that cannot be started makes run itself fail, so it cannot be confused with a child
  // that exits with an error.
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

  o.argv = {"ov-not-executable"};
  auto denied = run(o);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(), "Permission denied (os error 13)");
}

TEST(Spawn, RefusesNulBytesInsteadOfTruncating) {
  test::TempDir dir;
  const auto marker = dir.path() / "ran";
  // The explicit length is needed, as a string built from the literal alone would stop at the NUL
  // and hide the case.
  SpawnOptions o = shell("touch '" + marker.string() + "'", {std::string("a\0b", 3)});
  EXPECT_FALSE(spawn(o));
  o = shell("touch '" + marker.string() + "'");
  o.env.push_back(std::string("X=1\0Y=2", 7));
  EXPECT_FALSE(spawn(o));
  // Both scripts would create the marker even with a shortened argument or variable, so its
  // absence shows that no child ran.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Spawn, ClosesInheritedDescriptorsAndConnectsStdinToTheNullDevice) {
  // A descriptor opened without close-on-exec, as a library might leave one.
  const int leaked = ::fcntl(::open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD, 50);
  // F_DUPFD gives the lowest free number from 50 up, and the copy does not carry the close-on-exec
  // flag, so it would stay open in the child unless spawn closes it.
  ASSERT_GE(leaked, 50);
  auto done = run(shell("test -e /proc/self/fd/" + std::to_string(leaked) +
                        " && echo open || echo closed; readlink /proc/self/fd/0"));
  ::close(leaked);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->out, "closed\n/dev/null\n");
}

TEST(Spawn, KillsTheChildWhenTheTimeLimitRunsOut) {
  const auto start = std::chrono::steady_clock::now();
  // exec puts sleep in the shell's place, so the kill hits the sleeping process itself and no
  // survivor holds the captured pipes open.
  auto done = run(shell("echo started; exec sleep 30"), 200ms);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->status.timed_out);
  EXPECT_EQ(done->status.signal, SIGKILL);
  EXPECT_EQ(done->out, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(Spawn, ATimeLimitReachesTheWholeGroupOfAChildThatLeadsOne) {
  // The shell prints the pid of its background sleep and then waits, so both are alive when the
  // limit runs out.
  SpawnOptions o = shell("sleep 30 & echo $!; wait");
  o.own_process_group = true;
  auto child = spawn(o);
  ASSERT_TRUE(child);
  auto done = child->wait(300ms);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->status.timed_out);
  const pid_t grandchild = std::stoi(done->out);
  // The sleep is not a child of this process and cannot be waited for directly, so its state is
  // polled.
  EXPECT_TRUE(wait_until_ended(grandchild));
}

// Each captured stream keeps its first kCaptureHeadBytes and the rest is read and dropped: a child that
// prints much still ends by itself, one that never stops is answered at the limit.
TEST(Spawn, CaptureKeepsABoundedHeadOfEachStream) {
  // The expected heads grow two bytes at a time, so they match the captured sizes only while
  // kCaptureHeadBytes is even.
  std::string head_o;
  std::string head_e;
  while (head_o.size() < kCaptureHeadBytes) head_o += "o\n";
  while (head_e.size() < kCaptureHeadBytes) head_e += "e\n";
  {
    // Had the pipe been closed at the bound, head would die of SIGPIPE and the && chain fail.
    auto done = run(shell("yes o | head -c 300000000 && yes e | head -c 100000 >&2"));
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(done->status.success()) << done->status.code.value_or(-1) << " " << done->status.signal;
    ASSERT_EQ(done->out.size(), kCaptureHeadBytes);
    ASSERT_EQ(done->err.size(), kCaptureHeadBytes);
    EXPECT_EQ(done->out, head_o);
    EXPECT_EQ(done->err, head_e);
  }
  {
    // Two endless writers fill both streams at once. The one in the background dies at the limit
    // because the shell leads its own group.
    SpawnOptions o = shell("yes e >&2 & exec yes o");
    o.own_process_group = true;
    auto done = run(o, 300ms);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(done->status.timed_out);
    ASSERT_LE(done->out.size(), kCaptureHeadBytes);
    ASSERT_LE(done->err.size(), kCaptureHeadBytes);
    // How much arrives within 300 ms varies, so the output is compared with a prefix of the same
    // length.
    EXPECT_EQ(done->out, head_o.substr(0, done->out.size()));
    EXPECT_EQ(done->err, head_e.substr(0, done->err.size()));
  }
}

TEST(Spawn, DroppingAChildThatWasNotWaitedForKillsAndReapsIt) {
  pid_t pid = -1;
  {
    SpawnOptions o = shell("exec sleep 30");
    auto child = spawn(o);
    ASSERT_TRUE(child);
    // The pid is copied out because child is destroyed at the end of this block, and that
    // destruction is what is being tested.
    pid = child->pid();
  }
  // Reaped: not even a zombie keeps the pid.
  EXPECT_EQ(::kill(pid, 0), -1);
  // Signal 0 delivers nothing and only asks whether the pid exists. errno must be read before
  // another call can change it.
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace ov::process
