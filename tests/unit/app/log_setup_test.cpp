// Start-up of logging: the log folder, rotation, game-log retention, the log file and the first records.
#include "app/log_setup.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "platform/os_error.hpp"
#include "test_support/child_process.hpp"
#include "test_support/fifo.hpp"
#include "test_support/files.hpp"

namespace ov {
namespace {

using ov::test::read_file;

namespace stdfs = std::filesystem;
using testing::ElementsAre;
using testing::EndsWith;

constexpr std::string_view kId = "fr.falkrest.ombrel-vale";

// std::getline drops the newline and adds no empty entry after a final one: "a\nb\n" gives two
// lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Replaces any existing file. A size beyond the content extends the file with zero bytes, which
// gives a log of over 5 MiB without writing it out; a smaller size, such as the default 0, leaves
// the content whole.
void make_file(const stdfs::path& path, std::uintmax_t size = 0, std::string_view content = {}) {
  std::ofstream(path, std::ios::binary) << content;
  if (size > content.size()) stdfs::resize_file(path, size);
}

// AT_SYMLINK_NOFOLLOW dates a link itself rather than its target. The lookalike test needs this:
// following minecraft-link.log would make minecraft-05.log the oldest game log and get it deleted.
void set_mtime(const stdfs::path& path, time_t sec, long nsec = 0) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// If stat fails, the zeroed struct yields 0, which cannot pass for the expected 0600.
mode_t mode_of(const stdfs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Directory iteration has no defined order, so the names are sorted before they are compared.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Two padded digits keep name order and number order the same: minecraft-09.log sorts before
// minecraft-10.log.
std::string game_log(int i) {
  return fmt::format("minecraft-{:02}.log", i);
}

// Refuses every deletion and remembers what was asked.
std::vector<std::string> refused_deletions;
// A plain function has no captures, so the requests go into the global list above. The returned
// error number is the one whose text must appear in the notes.
int refuse_removal(const stdfs::path& path) {
  refused_deletions.push_back(path.string());
  return EACCES;
}

// Gives each test its own temporary tree. A test fills logs_, calls prepare() and inspects the
// result; the descriptors that prepare() opened are closed at teardown, so tests must not close
// them.
class LogFolder : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, hence a modifiable string.
    std::string tmpl = (stdfs::temp_directory_path() / "ov-logsetup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Resolved here because one test compares paths under root_ with canonical ones, which would
    // differ if the temporary folder were reached through a link.
    root_ = stdfs::canonical(tmpl);
    data_ = root_ / "data";
    logs_ = data_ / kId / "logs";
    // The list is global and outlives the fixture, so requests from an earlier test would
    // otherwise remain in it.
    refused_deletions.clear();
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
    stdfs::remove_all(root_);
  }

  // Starts each case of a table from an empty data directory.
  void fresh() {
    stdfs::remove_all(data_);
    stdfs::create_directories(logs_);
  }

  // Without an argument, files are really deleted, as the retention tests check. The returned
  // start carries the same descriptor number as fds_, and -1, meaning no log file, is not
  // recorded.
  LogStart prepare(RemoveFileFn remove_file = nullptr) {
    LogStart start = prepare_log_folder(data_, kId, remove_file);
    if (start.fd >= 0) fds_.push_back(start.fd);
    return start;
  }

  stdfs::path root_, data_, logs_;
  std::vector<int> fds_;
};

TEST_F(LogFolder, OpensAPrivateAppendOnlyLogWhateverWasThere) {
  // The empty entry stands for no file and no folders at all; the two modes are wider than the
  // 0600 that must result in every case.
  const std::optional<mode_t> before[] = {std::nullopt, 0644, 0666};
  for (const auto& mode : before) {
    stdfs::remove_all(data_);  // the whole folder chain is created
    if (mode) {
      stdfs::create_directories(logs_);
      make_file(logs_ / "launcher.log", 0, "old\n");
      ::chmod((logs_ / "launcher.log").c_str(), *mode);
    }
    const LogStart start = prepare();
    ASSERT_GE(start.fd, 0);
    EXPECT_EQ(start.log_dir, logs_);
    EXPECT_TRUE(start.notes.empty());
    EXPECT_EQ(mode_of(logs_ / "launcher.log"), 0600u);
    EXPECT_TRUE(::fcntl(start.fd, F_GETFL) & O_APPEND);
    EXPECT_TRUE(::fcntl(start.fd, F_GETFD) & FD_CLOEXEC);
    // The write goes through the returned descriptor without seeking: it must land after "old\n",
    // where a descriptor without O_APPEND would start at offset 0 and overwrite it.
    ASSERT_EQ(::write(start.fd, "new\n", 4), 4);
    EXPECT_EQ(read_file(logs_ / "launcher.log"), mode ? "old\nnew\n" : "new\n");
  }
}

TEST_F(LogFolder, AFifoInTheLogsPlaceIsNeverTheLogNorWaitedOn) {
  stdfs::create_directories(logs_);
  test::Fifo fifo(logs_ / "launcher.log");
  EXPECT_EQ(prepare().fd, -1);
  // Also while something reads the FIFO: only a regular file becomes the log.
  const int reader = ::open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // With a reader present, even a non-blocking open for writing succeeds on a FIFO, so this second
  // call can only give -1 if the file type is checked.
  ASSERT_GE(reader, 0);
  EXPECT_EQ(prepare().fd, -1);
  ::close(reader);
  EXPECT_FALSE(fifo.rescued());
}

// The limit is 5 * 1,048,576 = 5,242,880 bytes and is itself still allowed. One byte more moves
// the log to launcher.log.1, replacing the older run there, and starts an empty one.
TEST_F(LogFolder, RotatesTheLauncherLogOnlyPastFiveMebibytes) {
  for (const std::uintmax_t size : {std::uintmax_t{5'242'880}, std::uintmax_t{5'242'881}}) {
    fresh();
    make_file(logs_ / "launcher.log", size);
    make_file(logs_ / "launcher.log.1", 0, "older run");
    const LogStart start = prepare();
    EXPECT_TRUE(start.notes.empty());
    if (size == 5'242'881) {
      EXPECT_EQ(stdfs::file_size(logs_ / "launcher.log.1"), size);
      EXPECT_EQ(stdfs::file_size(logs_ / "launcher.log"), 0u);
    } else {
      EXPECT_EQ(stdfs::file_size(logs_ / "launcher.log"), size);
      EXPECT_EQ(read_file(logs_ / "launcher.log.1"), "older run");
    }
  }
}

TEST_F(LogFolder, FailedRotationIsANoteAndTheOldLogStaysOpen) {
  fresh();
  make_file(logs_ / "launcher.log", 5'242'881);
  stdfs::create_directory(logs_ / "launcher.log.1");  // a non-empty folder cannot be replaced
  make_file(logs_ / "launcher.log.1" / "keep");
  const LogStart start = prepare();
  // Renaming a file onto a directory gives EISDIR. The failure must not cost the launcher its log:
  // the descriptor is valid and the oversized file keeps its full length.
  EXPECT_THAT(start.notes, ElementsAre("Rotation de launcher.log impossible: " + os_error_text(EISDIR)));
  EXPECT_GE(start.fd, 0);
  EXPECT_EQ(stdfs::file_size(logs_ / "launcher.log"), 5'242'881u);
}

TEST_F(LogFolder, KeepsTheTenNewestGameLogsAndIgnoresLookalikes) {
  // Ten logs are exactly the quota and all stay; with eleven, minecraft-00.log has the lowest
  // time, 1000, and is the one to go.
  for (const int count : {10, 11}) {
    fresh();
    // launcher.log is expected although the test never creates it, because prepare() does.
    std::vector<std::string> expected = {"Minecraft-x.log", "launcher.log", "minecraft-dir.log",
                                         "minecraft-link.log", "minecraft-x.txt"};
    for (int i = 0; i < count; ++i) {
      make_file(logs_ / game_log(i));
      set_mtime(logs_ / game_log(i), 1000 + i);
      if (count <= 10 || i > 0) expected.push_back(game_log(i));
    }
    // All older than every game log: counted by mistake, they would be the ones deleted.
    make_file(logs_ / "Minecraft-x.log");
    make_file(logs_ / "minecraft-x.txt");
    stdfs::create_directory(logs_ / "minecraft-dir.log");
    // The link points to a game log that is kept in both rounds, so its target never goes missing.
    stdfs::create_symlink("minecraft-05.log", logs_ / "minecraft-link.log");
    for (const char* name :
         {"Minecraft-x.log", "minecraft-x.txt", "minecraft-dir.log", "minecraft-link.log"}) {
      set_mtime(logs_ / name, 1);
    }

    const LogStart start = prepare();
    EXPECT_TRUE(start.notes.empty());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(logs_), expected) << count << " game logs";
  }
}

// Twelve logs compete for ten places. The nine dated 5000 take nine, leaving one for a, b and z,
// all at second 1000. z loses on its 0 nanoseconds despite the greatest name; a and b tie at 500,
// and b wins as the greater name.
TEST_F(LogFolder, EqualTimesMakeTheGreaterNameNewer) {
  fresh();
  for (int i = 0; i < 9; ++i) {
    make_file(logs_ / game_log(i));
    set_mtime(logs_ / game_log(i), 5000);
  }
  // Same second: the nanoseconds decide before the name does.
  for (const auto& [name, nsec] :
       {std::pair{"minecraft-a.log", 500L}, {"minecraft-b.log", 500L}, {"minecraft-z.log", 0L}}) {
    make_file(logs_ / name);
    set_mtime(logs_ / name, 1000, nsec);
  }
  prepare();
  EXPECT_TRUE(stdfs::exists(logs_ / "minecraft-b.log"));
  EXPECT_FALSE(stdfs::exists(logs_ / "minecraft-a.log"));
  EXPECT_FALSE(stdfs::exists(logs_ / "minecraft-z.log"));
  EXPECT_EQ(names_in(logs_).size(), 11u);  // ten game logs and launcher.log
}

TEST_F(LogFolder, FailedDeletionsAreNotesWithTheCanonicalPath) {
  stdfs::create_directories(root_ / "real");
  stdfs::create_directory_symlink(root_ / "real", root_ / "via-link");
  // The fixture's paths are redirected through the link before prepare() uses them. log_dir must
  // keep the path as given, whereas deletions and notes name the resolved one.
  data_ = root_ / "via-link";
  logs_ = data_ / kId / "logs";
  stdfs::create_directories(logs_);
  for (int i = 0; i < 12; ++i) {
    make_file(logs_ / game_log(i));
    set_mtime(logs_ / game_log(i), 1000 + i);
  }
  const LogStart start = prepare(&refuse_removal);
  const stdfs::path canonical = root_ / "real" / kId / "logs";
  EXPECT_EQ(start.log_dir, logs_);
  // Twelve logs are two too many. The excess is handled from newer to older, so 01 is requested
  // before 00, and the first refusal does not stop the second.
  EXPECT_THAT(refused_deletions,
              ElementsAre((canonical / game_log(1)).string(), (canonical / game_log(0)).string()));
  const std::string denied = os_error_text(EACCES);
  EXPECT_THAT(start.notes, ElementsAre(fmt::format("Retention des logs: suppression de {} impossible: {}",
                                                   (canonical / game_log(1)).string(), denied),
                                       fmt::format("Retention des logs: suppression de {} impossible: {}",
                                                   (canonical / game_log(0)).string(), denied)));
}

TEST_F(LogFolder, WithoutALogFileRecordsGoToStandardOutput) {
  fresh();
  // A directory under the log's name cannot be opened as a log file, which leads to the -1 below.
  stdfs::create_directory(logs_ / "launcher.log");
  LogStart start = prepare();
  ASSERT_EQ(start.fd, -1);
  // Logging starts in a child process, so its environment changes and logger do not reach the
  // other tests, and its standard output can be collected.
  const auto child = test::run_in_child([&] {
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("OMBREL_LOG");
    start_logging("2.0.31", std::move(start));
    return 0;
  });
  EXPECT_EQ(child.exit_code, 0);
  // ElementsAre also demands that this be the sole line. EndsWith skips the timestamp, which
  // varies from run to run.
  EXPECT_THAT(lines_of(child.out),
              ElementsAre(EndsWith("Z   INFO ombrel_vale_launcher_lib: Launcher v2.0.31 started")));
}

TEST_F(LogFolder, NotesAreLoggedAtWarnAfterTheBanner) {
  // With no filter, both the banner and the note appear. "warn" drops the INFO banner but must let
  // the note through.
  const std::pair<std::optional<const char*>, bool> filters[] = {{std::nullopt, true}, {"warn", false}};
  for (const auto& [filter, banner] : filters) {
    fresh();
    for (int i = 0; i < 11; ++i) {
      make_file(logs_ / game_log(i));
      set_mtime(logs_ / game_log(i), 1000 + i);
    }
    LogStart start = prepare(&refuse_removal);
    ASSERT_EQ(start.notes.size(), 1u);
    // Copied before start is moved into start_logging, since the expected line is built from it
    // afterwards.
    const std::string note = start.notes[0];
    const auto child = test::run_in_child([&] {
      ::setenv("NO_COLOR", "1", 1);
      if (filter) {
        ::setenv("OMBREL_LOG", *filter, 1);
      } else {
        ::unsetenv("OMBREL_LOG");
      }
      start_logging(build_settings().version, std::move(start));
      return 0;
    });
    EXPECT_EQ(child.exit_code, 0);
    // With a log file open, nothing may go to standard output; the records are read back from
    // launcher.log below.
    EXPECT_EQ(child.out, "");
    std::vector<testing::Matcher<std::string>> expected;
    if (banner) expected.push_back(EndsWith("Z   INFO ombrel_vale_launcher_lib: Launcher v2.0.31 started"));
    expected.push_back(EndsWith("Z   WARN ombrel_vale_launcher_lib: " + note));
    EXPECT_THAT(lines_of(read_file(logs_ / "launcher.log")), testing::ElementsAreArray(expected))
        << "OMBREL_LOG=" << filter.value_or("(unset)");
  }
}

}  // namespace
}  // namespace ov
