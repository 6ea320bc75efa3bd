// The Java probe against fake runtimes and the real OpenJDK 17: output rules, the time limit and its group
// kill, the scrubbed environment, concurrent probes, and the cache with its fingerprint.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fixtures/java/fake_jdk.hpp"
#include "java_runtime/probe.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/clock.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace ov::java_runtime;
using ov::test::FakeJava;
using ov::test::FakeJdkOptions;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The expected answer of the standard fake: version text, architecture and the major taken from
// the version, 21 from "21.0.5".
const JavaProbeResult kFake21{"21.0.5", "x86_64", 21u};

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool process_dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No stat line to read means the process has left /proc.
  if (!std::getline(stat, line)) return true;
  // The command name stands in parentheses and may itself contain spaces or ')', so the last ')'
  // is the one to trust. In "123 (sh) Z 1" it is at index 7 and the state letter at index 9.
  const std::size_t close = line.rfind(')');
  // A line too short to hold a state counts as still running, so ends_soon() keeps polling.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A SIGKILL lands asynchronously: waits until the process has ended, for 10 s at most.
bool ends_soon(pid_t pid) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  while (!process_dead(pid)) {
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Reads whitespace-separated numbers until one fails to parse. A missing file gives an empty list,
// so callers that need pids must check the size.
std::vector<pid_t> read_pids(const stdfs::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

// Gives each test its own folder of fake runtimes. fake() builds a home under the given name and
// returns the path of its java, which the probes take directly.
class JavaProbe : public ::testing::Test {
 protected:
  stdfs::path fake(const std::string& name, FakeJdkOptions o = {}) {
    return ov::test::make_fake_jdk(tmp_.path() / name, o);
  }
  ov::test::TempDir tmp_;
};

// Each kind of fake with the exact answer wanted. The nullptr means no cache, so every case really
// starts its process.
TEST_F(JavaProbe, OutputRulesOfTheFakes) {
  const struct {
    FakeJava kind;
    std::optional<JavaProbeResult> want;
  } cases[] = {
      {FakeJava::Version21, kFake21},
      {FakeJava::Version17, JavaProbeResult{"17.0.15", "x86_64", 17u}},
      {FakeJava::NoJavaVersion, kFake21},  // from the "openjdk version" line
      {FakeJava::Exit1, std::nullopt},     // a valid version counts for nothing after a bad exit
      {FakeJava::FillerBeforeVersion, std::nullopt},  // the version lies past the first 65,536 bytes
      {FakeJava::FillerAfterVersion, kFake21},
      {FakeJava::Flood, std::nullopt},  // cut at the cap, its writer ends on the closed pipe
  };
  int i = 0;
  for (const auto& c : cases) {
    // A new home for each case, home0, home1 and so on, keeps one fake from overwriting another.
    const stdfs::path java = fake("home" + std::to_string(i++), {.kind = c.kind});
    EXPECT_EQ(probe_java_with(java, nullptr), c.want) << static_cast<int>(c.kind);
  }
}

TEST_F(JavaProbe, CompletionLineNamesTheArchitecture) {
  ov::log::Capture capture;
  ASSERT_EQ(probe_java(fake("jdk"), false), kFake21);
  EXPECT_TRUE(capture.contains(ov::log::Level::Debug, "ombrel_vale_launcher_lib::java_runtime",
                               "ms, architecture Some(\"x86_64\"))"));
  const stdfs::path odd = tmp_.path() / "odd/bin/java";
  // Version on stderr and architecture on stdout: both streams must be read. The unknown ppc64le
  // leaves only the architecture empty, and "21" without dots still gives major 21.
  ov::test::write_file(odd, "#!/bin/sh\necho 'java.version = 21' >&2\necho 'os.arch = ppc64le'\n");
  ::chmod(odd.c_str(), 0755);
  EXPECT_EQ(probe_java(odd, false), (JavaProbeResult{"21", std::nullopt, 21u}));
  EXPECT_TRUE(capture.contains(ov::log::Level::Debug, "ms, architecture None)"));
  const auto records = capture.records();
  // Counts by prefix because the duration that follows varies. Two probes must give exactly two
  // lines.
  const auto completed = std::count_if(records.begin(), records.end(), [](const ov::log::Record& r) {
    return r.message.rfind("Java probe completed (", 0) == 0;
  });
  EXPECT_EQ(completed, 2);
}

// The fake writes two pids to the file. Killing only the direct child would leave the other
// process running, which the last loop would notice.
TEST_F(JavaProbe, HangKillsTheWholeGroupAtTheLimit) {
  const stdfs::path pids = tmp_.path() / "pids";
  const stdfs::path java = fake("jdk", {.kind = FakeJava::Hang, .pid_file = pids});
  const auto start = SteadyClock::now();
  EXPECT_EQ(probe_java_with(java, nullptr), std::nullopt);
  const auto took = SteadyClock::now() - start;
  // The default limit is 5 s, and the 3 s on top leave room for the kill and a slow machine.
  EXPECT_GE(took, milliseconds(5000));
  EXPECT_LT(took, milliseconds(8000));
  const std::vector<pid_t> started = read_pids(pids);
  // Without this check an empty pid file would let the loop below pass with nothing tested.
  ASSERT_EQ(started.size(), 2u);
  for (pid_t pid : started) EXPECT_TRUE(ends_soon(pid)) << pid;
}

// The end of the output must not be taken for the end of the process: the exit code still counts.
TEST_F(JavaProbe, WaitsForTheExitNotForClosedStreams) {
  // Streams closed at once, exit 1 s later: read after the exit.
  const stdfs::path java = fake("jdk", {.kind = FakeJava::CloseEarlyThenSleep, .sleep_seconds = "1"});
  const auto start = SteadyClock::now();
  EXPECT_EQ(probe_java_with(java, nullptr), kFake21);
  EXPECT_GE(SteadyClock::now() - start, milliseconds(1000));
  // The same beyond a shortened limit: killed, nothing.
  EXPECT_EQ(probe_java_with(java, nullptr, {.run = milliseconds(300)}), std::nullopt);
}

// The grandchild keeps the write ends open, so end of file doesn't come when the child exits. The
// probe grants a short grace of 250 ms, then gives up with no result.
TEST_F(JavaProbe, GrandchildHoldingThePipesGivesNothingSoonAfterTheExit) {
  const stdfs::path pid_file = tmp_.path() / "grandchild";
  const stdfs::path java = fake("jdk", {.kind = FakeJava::GrandchildHoldsPipes, .pid_file = pid_file});
  const auto start = SteadyClock::now();
  EXPECT_EQ(probe_java_with(java, nullptr), std::nullopt);
  const auto took = SteadyClock::now() - start;
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(10000));  // far below the grandchild's 30 s
  // Keeps the sleeper from outliving the test. The return value is ignored since the process may
  // already be gone.
  for (pid_t pid : read_pids(pid_file)) ::kill(pid, SIGKILL);
}

TEST_F(JavaProbe, OptionVariablesNeverReachTheChild) {
  const stdfs::path env_log = tmp_.path() / "env";
  ov::test::ScopedEnv a("JAVA_TOOL_OPTIONS", "-Xmx1m");
  ov::test::ScopedEnv b("_JAVA_OPTIONS", "-Xmx1m");
  ov::test::ScopedEnv c("JDK_JAVA_OPTIONS", "-Xmx1m");
  // An ordinary variable must get through. It shows the environment is filtered, not emptied, and
  // that the log the fake wrote is worth searching.
  ov::test::ScopedEnv d("OMBREL_PROBE_MARKER", "kept");
  ASSERT_EQ(probe_java_with(fake("jdk", {.env_log = env_log}), nullptr), kFake21);
  const std::string env = ov::test::read_file(env_log);
  EXPECT_NE(env.find("OMBREL_PROBE_MARKER=kept\n"), std::string::npos);
  // The "=" limits the match to a definition. "_JAVA_OPTIONS=" also occurs inside
  // "JDK_JAVA_OPTIONS=", so that check fails if either of them leaks.
  for (const char* name : {"JAVA_TOOL_OPTIONS=", "_JAVA_OPTIONS=", "JDK_JAVA_OPTIONS="}) {
    EXPECT_EQ(env.find(name), std::string::npos) << name;
  }
}

TEST_F(JavaProbe, MissingPathStartsNothing) {
  // The link itself exists but leads nowhere, so looking only at the link would wrongly find a
  // runtime.
  stdfs::create_symlink(tmp_.path() / "nowhere/bin/java", tmp_.path() / "dangling");
  EXPECT_EQ(probe_java(tmp_.path() / "nowhere/bin/java", true), std::nullopt);
  EXPECT_EQ(probe_java(tmp_.path() / "dangling", true), std::nullopt);
}

TEST_F(JavaProbe, ConcurrentProbesKeepTheirPipesToThemselves) {
  // A pipe end leaked into the other probe's child would hold this probe's stream open past its 250 ms.
  const stdfs::path quick = fake("quick");
  // Closes its streams early and lives on, while the script below holds them open until it exits.
  // Both last 0.4 s, longer than the 250 ms grace, so a leaked pipe end would make a quick probe
  // fail.
  const stdfs::path slow = fake("slow", {.kind = FakeJava::CloseEarlyThenSleep, .sleep_seconds = "0.4"});
  const stdfs::path slow_fast_exit = tmp_.path() / "slow2/bin/java";
  ov::test::write_file(slow_fast_exit, "#!/bin/sh\necho 'java.version = 17.0.1' >&2\n/bin/sleep 0.4\n");
  ::chmod(slow_fast_exit.c_str(), 0755);
  // Both threads count here, hence the atomic. The assertion itself runs once, on the main thread
  // after the join.
  std::atomic<int> failures{0};
  std::thread other([&] {
    // Odd rounds use slow and even ones slow_fast_exit. Eight rounds of at least 0.4 s keep this
    // thread busy for 3.2 s or more while the quick probes run beside it.
    for (int i = 0; i < 8; ++i) {
      if (!probe_java_with(i % 2 ? slow : slow_fast_exit, nullptr)) ++failures;
    }
  });
  for (int i = 0; i < 40; ++i) {
    if (probe_java_with(quick, nullptr) != kFake21) ++failures;
  }
  other.join();
  EXPECT_EQ(failures.load(), 0);
}

// Needs an OpenJDK 17 for x86_64 at kOpenJdk17Home. Only the "17." prefix is fixed, so updates of
// that JDK don't break the test, and probe_java_runtime must agree with probe_java.
TEST_F(JavaProbe, RealOpenJdk17) {
  const stdfs::path java = ov::test::kOpenJdk17Home / "bin/java";
  const std::optional<JavaProbeResult> r = probe_java(java, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version.rfind("17.", 0), 0u) << r->version;
  EXPECT_EQ(r->major, 17u);
  EXPECT_EQ(r->architecture, "x86_64");
  const std::optional<JavaRuntimeVersion> v = probe_java_runtime(java);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->version, r->version);
  EXPECT_EQ(v->major, 17u);
}

// Adds a cache of its own to each test, driven by a manual clock so no test waits for expiry. The
// fakes log each start in counter_, so runs() tells a cache hit from a real probe where the
// results are equal.
class JavaProbeCacheTest : public JavaProbe {
 protected:
  std::optional<JavaProbeResult> probe(const stdfs::path& java) { return probe_java_with(java, &cache_); }
  std::size_t runs() const { return ov::test::count_lines(counter_); }
  // All fakes of one test share the same counter file, so tests with several homes compare runs()
  // with a value taken before.
  stdfs::path counted(const std::string& name, FakeJdkOptions o = {}) {
    o.run_counter = counter_;
    return fake(name, o);
  }
  // Moves the modification time 10 s ahead and keeps the access time, size and inode. The fixed
  // step shows even where file times are coarse. The function returns void because ASSERT_EQ needs
  // that.
  static void touch_later(const stdfs::path& p) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 10, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  ov::runtime::ManualClock clock_;
  // Built from clock_, so it must stay declared after it: members are initialized in declaration
  // order.
  JavaProbeCache cache_{clock_};
  stdfs::path counter_ = tmp_.path() / "runs";
};

TEST_F(JavaProbeCacheTest, HitWithin30SecondsThenRunAgain) {
  const stdfs::path java = counted("jdk");
  ov::log::Capture capture;
  ASSERT_EQ(probe(java), kFake21);
  EXPECT_FALSE(capture.contains(ov::log::Level::Debug, "Java probe cache hit ("));
  // One millisecond before the limit is still a hit. The next step reaches exactly 30,000 ms and
  // must run again, which also shows that the hit did not extend the entry's life.
  clock_.advance(std::chrono::milliseconds(29999));
  ASSERT_EQ(probe(java), kFake21);
  EXPECT_EQ(runs(), 1u);
  EXPECT_TRUE(capture.contains(ov::log::Level::Debug, "Java probe cache hit ("));
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(probe(java), kFake21);
  EXPECT_EQ(runs(), 2u);
  // Without the cache it always runs.
  ASSERT_EQ(probe_java_with(java, nullptr), kFake21);
  EXPECT_EQ(runs(), 3u);
}

TEST_F(JavaProbeCacheTest, AnyOfTheThreeFilesChangedRunsAgain) {
  const stdfs::path java = counted("jdk");
  const stdfs::path home = tmp_.path() / "jdk";
  ASSERT_EQ(probe(java), kFake21);
  std::size_t expected = 1;
  // The changes pile up on the same home, one at a time, and each must cause exactly one new run.
  const std::function<void()> changes[] = {
      [&] { touch_later(java); },
      [&] { touch_later(home / "release"); },
      [&] { touch_later(home / "lib/server/libjvm.so"); },
      [&] {  // replaced: a new inode
        stdfs::remove(home / "lib/server/libjvm.so");
        ov::test::write_file(home / "lib/server/libjvm.so", "");
      },
      [&] { ov::test::write_file(home / "release", "JAVA_VERSION=\"21.0.5\"\nX=1\n"); },  // size
  };
  for (const auto& change : changes) {
    change();
    ASSERT_EQ(probe(java), kFake21);
    EXPECT_EQ(runs(), ++expected);
    ASSERT_EQ(probe(java), kFake21);  // stored again under the new fingerprint
    EXPECT_EQ(runs(), expected);
  }
}

TEST_F(JavaProbeCacheTest, NoFingerprintNeverCached) {
  // Each fake lacks one of the files the fingerprint is made of. The probe still answers
  // correctly, but the answer is not kept.
  for (const FakeJdkOptions& o : {FakeJdkOptions{.release = false}, FakeJdkOptions{.libjvm = false}}) {
    // Exactly one option is off in each, so release being set means the library is the missing
    // one.
    const stdfs::path java = counted(o.release ? "no-libjvm" : "no-release", o);
    const std::size_t before = runs();
    ASSERT_EQ(probe(java), kFake21);
    ASSERT_EQ(probe(java), kFake21);
    EXPECT_EQ(runs(), before + 2);
  }
  // The other library places count.
  const stdfs::path java = counted("dll", {.libjvm = false});
  // A library at bin/server/jvm.dll completes the fingerprint, so the second probe becomes a hit
  // and only one run is added.
  ov::test::write_file(tmp_.path() / "dll/bin/server/jvm.dll", "");
  const std::size_t before = runs();
  ASSERT_EQ(probe(java), kFake21);
  ASSERT_EQ(probe(java), kFake21);
  EXPECT_EQ(runs(), before + 1);
}

// The entry belongs to the resolved file. A link to java, the plain path and a path through a
// linked home must all end up at the one stored by the first probe.
TEST_F(JavaProbeCacheTest, LinkAndTargetShareOneEntry) {
  const stdfs::path java = counted("jdk");
  stdfs::create_symlink(java, tmp_.path() / "java-link");
  stdfs::create_directory_symlink(tmp_.path() / "jdk", tmp_.path() / "jdk-link");
  ASSERT_EQ(probe(tmp_.path() / "java-link"), kFake21);
  ASSERT_EQ(probe(java), kFake21);
  ASSERT_EQ(probe(tmp_.path() / "jdk-link/bin/java"), kFake21);
  EXPECT_EQ(runs(), 1u);
}

// Storing a failure would hide a runtime that works again until the entry expired, so both probes
// must start the process.
TEST_F(JavaProbeCacheTest, FailedProbesAreNotStored) {
  const stdfs::path java = counted("jdk", {.kind = FakeJava::Exit1});
  EXPECT_EQ(probe(java), std::nullopt);
  EXPECT_EQ(probe(java), std::nullopt);
  EXPECT_EQ(runs(), 2u);
}

}  // namespace
