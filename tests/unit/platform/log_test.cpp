// The log pipeline: level filter, record layout, capture, and the installed output.
#include "platform/log/log.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "test_support/child_process.hpp"
#include "test_support/files.hpp"

namespace ov::log {
namespace {

using ov::test::read_file;

using namespace std::chrono;
using test::run_in_child;

// Exercises the log pipeline in two settings. Filter, layout and capture are tested directly in
// the test process, where no output is installed. Installation lasts for the life of a process and
// the first one wins, so each of those tests runs its body in a child process and then inspects
// what the child left behind: an exit code or signal, its standard output, or a temporary file
// whose descriptor it wrote to. Text read back is split into lines without their newlines and
// compared record by record.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Owns a temporary file for the length of a test: the descriptor is lent to the log output, while
// the text is read back by path. The destructor closes and deletes it, so the child must be done
// by then.
class TempFile {
 public:
  TempFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ov-log-XXXXXX").string();
    // mkstemp replaces the X characters inside tmpl, so the path can be taken only after this
    // call.
    fd_ = ::mkstemp(tmpl.data());
    path_ = tmpl;
  }
  ~TempFile() {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  int fd() const { return fd_; }
  std::string text() const { return read_file(path_); }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

TEST(LogFilter, MostSpecificDirectiveWinsAndBadOnesAreIgnored) {
  struct Case {
    const char* directives;
    Level level;
    std::string_view target;
    bool passes;
  };
  const std::string transfer_sub = fmt::format("{}::bundle", kTransfer);
  // Each row is parsed afresh, so no directive carries over. With nothing matching, INFO applies:
  // "transferx" is not below "transfer", so its Error passes even though transfer is off.
  const Case cases[] = {
      {"", Level::Info, kRoot, true},
      {"", Level::Debug, kRoot, false},
      {"WARN", Level::Warn, kCommands, true},
      {"warn", Level::Info, kCommands, false},
      {"off", Level::Error, kRoot, false},
      {"trace", Level::Trace, "anything", true},
      // A target directive covers its own modules only, on "::" boundaries; the rest keep INFO.
      {"ombrel_vale_launcher_lib::transfer=debug", Level::Debug, transfer_sub, true},
      {"ombrel_vale_launcher_lib::transfer=debug", Level::Debug, kCommands, false},
      {"ombrel_vale_launcher_lib::transfer=debug", Level::Info, kCommands, true},
      {"ombrel_vale_launcher_lib::transfer=off", Level::Error, "ombrel_vale_launcher_lib::transferx", true},
      {"ombrel_vale_launcher_lib::transfer=off", Level::Error, kTransfer, false},
      // The longest matching target wins whatever the order; a bare level sets the rest.
      {"ombrel_vale_launcher_lib::transfer=error,ombrel_vale_launcher_lib=trace", Level::Warn, kTransfer,
       false},
      {"ombrel_vale_launcher_lib::transfer=error,ombrel_vale_launcher_lib=trace", Level::Trace, kCommands,
       true},
      {"ombrel_vale_launcher_lib::transfer=error,ombrel_vale_launcher_lib=trace", Level::Debug, "spdlog",
       false},
      {"error,ombrel_vale_launcher_lib=debug", Level::Warn, "spdlog", false},
      // Later directives for the same target replace earlier ones.
      {"x=trace,x=error", Level::Warn, "x", false},
      {"debug,warn", Level::Info, "x", false},
      // Unparsable pieces are skipped, the others still count; blanks around pieces are fine.
      {"loud,x=verbose,=debug,debug=", Level::Debug, "x", false},
      {"loud, x = Debug ,,=trace", Level::Debug, "x", true},
      {"loud, x = Debug ,,=trace", Level::Debug, "y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Filter::parse(c.directives).allows(c.level, c.target), c.passes)
        << "directives \"" << c.directives << "\", level " << level_label(c.level) << ", target " << c.target;
  }
}

// The result is the loosest level over the bare directive and the targeted ones, so
// "error,x=trace" gives Trace. An empty result means that no record can pass.
TEST(LogFilter, MostVerboseCoversEveryDirective) {
  EXPECT_EQ(Filter().most_verbose(), Level::Info);
  EXPECT_EQ(Filter::parse("error,x=trace").most_verbose(), Level::Trace);
  EXPECT_EQ(Filter::parse("off,x=off").most_verbose(), std::nullopt);
}

TEST(LogLayout, TimeLevelTargetMessageWithOptionalColours) {
  // The nanoseconds end in 789 so that truncation shows: .123456 is expected, where rounding would
  // give .123457.
  const system_clock::time_point when =
      sys_days{year{2026} / 12 / 15} + hours{23} + minutes{32} + seconds{41} + nanoseconds{123456789};
  EXPECT_EQ(format_record(when, Level::Error, kCommands, "boom: x", false),
            "2026-12-15T23:32:41.123456Z  ERROR ombrel_vale_launcher_lib::commands: boom: x\n");
  // The padding blank of " WARN" sits inside the colour codes, and the level and the target are
  // each reset separately.
  EXPECT_EQ(format_record(when, Level::Warn, kRoot, "w", true),
            "2026-12-15T23:32:41.123456Z  \x1b[33m WARN\x1b[0m \x1b[2mombrel_vale_launcher_lib\x1b[0m: w\n");

  // Labels are right-aligned to five characters, which keeps the targets in one column.
  const std::pair<Level, std::string_view> labels[] = {{Level::Error, "ERROR"},
                                                       {Level::Warn, " WARN"},
                                                       {Level::Info, " INFO"},
                                                       {Level::Debug, "DEBUG"},
                                                       {Level::Trace, "TRACE"}};
  for (const auto& [level, label] : labels) {
    EXPECT_EQ(format_record(when, level, "t", "m", false),
              fmt::format("2026-12-15T23:32:41.123456Z  {} t: m\n", label));
  }
}

TEST(LogCapture, KeepsEveryLevelWhileAliveIncludingSpdlogRecords) {
  // Nothing is installed in this process: without a capture, nothing is wanted.
  EXPECT_FALSE(enabled(Level::Error, kRoot));
  {
    Capture capture;
    EXPECT_TRUE(enabled(Level::Trace, kTransfer));
    debug(kTransfer, "fichier {} sur {}", 3, 7);
    trace(kRoot, "fin");
    // This goes through spdlog's own default logger, so it shows that library records are captured
    // too, under the target "spdlog".
    spdlog::warn("from a library: {}", 42);
    const std::vector<Record> records = capture.records();
    // Must be an ASSERT: the lines below index into the vector.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, Level::Debug);
    EXPECT_EQ(records[0].target, kTransfer);
    EXPECT_EQ(records[0].message, "fichier 3 sur 7");
    EXPECT_TRUE(capture.contains(Level::Trace, kRoot, "fin"));
    EXPECT_FALSE(capture.contains(Level::Trace, kTransfer, "fin"));
    EXPECT_TRUE(capture.contains(Level::Warn, "spdlog", "from a library: 42"));
    // The record holding this text is a Warn, so a query for Error must come back empty. This form
    // names no target.
    EXPECT_FALSE(capture.contains(Level::Error, "from a library"));
  }
  // The end of the capture's scope must restore the earlier state, or later tests would see levels
  // still enabled.
  EXPECT_FALSE(enabled(Level::Error, kRoot));
}

TEST(LogCapture, WaitForSeesARecordFromAnotherThread) {
  Capture capture;
  std::thread writer([] { error(kCommands, "échec {}", "réseau"); });
  // EXPECT rather than ASSERT, because leaving the test before join() would destroy a joinable
  // thread and terminate the process.
  EXPECT_TRUE(capture.wait_for(Level::Error, "échec réseau", seconds(30)));
  writer.join();
  EXPECT_FALSE(capture.wait_for(Level::Error, "absent", milliseconds(1)));
}

// A full line: timestamp, level, target, message.
MATCHER_P2(IsRecord, label, rest, "") {
  // The label argument carries its own padding: the pattern eats the two blanks after the Z, so "
  // WARN" must be passed with its leading blank.
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  )");
  std::smatch m;
  // smatch keeps iterators into the searched string, so the line needs a named copy that outlives
  // the match.
  const std::string line = arg;
  return std::regex_search(line, m, stamp) && m.suffix().str() == std::string(label) + " " + rest;
}

TEST(LogInstall, FirstInstallWinsAndFiltersItsOneOutput) {
  TempFile file;
  const auto child = run_in_child([&] {
    ::setenv("NO_COLOR", "1", 1);
    // Exit codes tell the parent which step failed: 10 for logging enabled too early, 11 for a
    // refused first install, 12 for an accepted second one.
    if (enabled(Level::Error, kRoot)) return 10;
    if (!install(Output::file(file.fd()), Filter::parse("warn,ombrel_vale_launcher_lib::transfer=debug")))
      return 11;
    if (install(Output::standard_output(), Filter::parse("trace"))) return 12;
    // Under "warn" plus transfer=debug, three of these six records survive: the root warning, the
    // transfer debug line and the library error, which falls under the bare level.
    info(kRoot, "dropped info");
    warn(kRoot, "kept warn");
    debug(kTransfer, "kept debug {}", 1);
    trace(kTransfer, "dropped trace");
    spdlog::info("dropped library info");
    spdlog::error("kept library error");
    return 0;
  });
  ASSERT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.out, "");  // the second install changed nothing
  EXPECT_THAT(lines_of(file.text()),
              testing::ElementsAre(IsRecord(" WARN", "ombrel_vale_launcher_lib: kept warn"),
                                   IsRecord("DEBUG", "ombrel_vale_launcher_lib::transfer: kept debug 1"),
                                   IsRecord("ERROR", "spdlog: kept library error")));
}

TEST(LogInstall, ColoursUnlessNoColorIsSetAndNotEmpty) {
  // nullopt stands for an unset variable, which differs from one set to the empty string; both
  // must leave colours on. The output is a regular file, so colours do not depend on a terminal
  // here.
  const std::pair<std::optional<const char*>, bool> cases[] = {
      {std::nullopt, true}, {"", true}, {"1", false}};
  for (const auto& [no_color, coloured] : cases) {
    TempFile file;
    const auto child = run_in_child([&] {
      // The unset case has to remove the variable explicitly, since the child inherits the
      // environment of the test run.
      if (no_color) {
        ::setenv("NO_COLOR", *no_color, 1);
      } else {
        ::unsetenv("NO_COLOR");
      }
      install(Output::file(file.fd()), Filter());
      error(kRoot, "x");
      return 0;
    });
    ASSERT_EQ(child.exit_code, 0);
    EXPECT_EQ(file.text().find('\x1b') != std::string::npos, coloured) << no_color.value_or("(unset)");
  }
}

TEST(LogInstall, EveryRecordIsInTheFileWhenTheProcessDies) {
  TempFile file;
  const auto child = run_in_child([&] {
    ::setenv("NO_COLOR", "1", 1);
    // SIGKILL cannot be caught and runs no destructors or exit handlers, so a record still held in
    // a user-space buffer would be lost. Both lines must have reached the kernel by the time the
    // log calls return.
    install(Output::file(file.fd()), Filter());
    info(kRoot, "first");
    warn(kRoot, "last words");
    ::kill(::getpid(), SIGKILL);
    return 0;
  });
  EXPECT_EQ(child.signal, SIGKILL);
  EXPECT_THAT(lines_of(file.text()),
              testing::ElementsAre(IsRecord(" INFO", "ombrel_vale_launcher_lib: first"),
                                   IsRecord(" WARN", "ombrel_vale_launcher_lib: last words")));
}

TEST(LogInstall, ConcurrentWritersProduceWholeLines) {
  // Records larger than a pipe's atomic write, to standard output as a pipe: only the lock keeps them whole.
  constexpr int kThreads = 8;
  constexpr int kRecords = 100;
  // Linux guarantees atomic pipe writes up to 4096 bytes, and this body is more than twice that.
  constexpr std::size_t kBody = 9000;
  const auto child = run_in_child([&] {
    ::setenv("NO_COLOR", "1", 1);
    install(Output::standard_output(), Filter());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Each thread fills its body with its own letter, 'a' to 'h', so any mix of two records is
        // visible.
        const std::string body(kBody, static_cast<char>('a' + t));
        for (int i = 0; i < kRecords; ++i) info(kTransfer, "{}#{}", body, i);
      });
    }
    for (auto& thread : threads) thread.join();
    return 0;
  });
  ASSERT_EQ(child.exit_code, 0);
  const std::vector<std::string> lines = lines_of(child.out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  // Holds the next record number expected from each thread. Threads may interleave freely, but
  // each one's own records must arrive in order.
  std::vector<int> next(kThreads, 0);
  const std::string prefix = "   INFO ombrel_vale_launcher_lib::transfer: ";
  for (const std::string& line : lines) {
    const std::size_t at = line.find(prefix);
    // The timestamp takes 27 characters, so the prefix found anywhere else means that a line
    // starts with a piece of another record.
    ASSERT_EQ(at, 27u) << line.substr(0, 80);
    const std::string rest = line.substr(at + prefix.size());
    // An empty rest is caught as well: rest[0] is then the terminating NUL, which makes t
    // negative.
    const int t = rest[0] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // Compares the whole body and the number, so a lost, repeated or reordered record fails too.
    // With 800 lines in total, every thread must have delivered all 100.
    ASSERT_EQ(rest, fmt::format("{}#{}", std::string(kBody, rest[0]), next[t]++)) << "torn record";
  }
}

}  // namespace
}  // namespace ov::log
