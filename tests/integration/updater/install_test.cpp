// Install probes against fixture package databases and a stand-in rpm, the marker on disk, the location
// answer.
#include "updater/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "commands/update_commands.hpp"
#include "platform/time/format.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/fifo.hpp"
#include "test_support/temp_dir.hpp"

namespace ov {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// tmp_ is declared first because ctx_, path_ and the probe paths are built from its folder, and
// members are destroyed in reverse, so the folder outlives what refers to it.
class Install : public ::testing::Test {
 protected:
  // PATH is cut down to one temporary bin folder, so an rpm installed on the machine cannot answer
  // in place of the fake one, and a script that needs a system program must name it by its full
  // path. APPIMAGE starts out unset, since a value inherited from the shell would steer the probe.
  Install()
      : ctx_(build_settings(), {.data_dir = tmp_.path() / "data"}),
        path_("PATH", (tmp_.path() / "bin").c_str()),
        appimage_("APPIMAGE", nullptr) {
    stdfs::create_directories(tmp_.path() / "bin");
    stdfs::create_directories(tmp_.path() / "dpkg");
    host_.self_exe = tmp_.path() / "self-exe";
    host_.dpkg_info_dir = tmp_.path() / "dpkg";
    // This folder is named here but not created. Its absence keeps the rpm probe off until a case
    // creates it.
    host_.rpm_db_dir = tmp_.path() / "rpm";
  }

  // The running executable, as /proc/self/exe would name it.
  void executable_at(const stdfs::path& path) {
    // create_symlink fails if the name exists, so the former link goes first; removing a missing
    // name is no error, which makes the first call work too. The link may dangle: nothing has to
    // exist under /opt/ombrel for the path to be read.
    stdfs::remove(host_.self_exe);
    stdfs::create_symlink(path, host_.self_exe);
  }
  // The script notes its arguments in rpm_log() and then runs the given shell line, whose exit
  // status serves as the answer to the package query. The log doubles as proof of whether rpm was
  // started at all.
  void fake_rpm(const std::string& then) {
    test::write_recording_script(tmp_.path() / "bin" / "rpm", rpm_log(), then);
  }
  stdfs::path rpm_log() const { return tmp_.path() / "rpm.args"; }
  stdfs::path dpkg_list() const { return tmp_.path() / "dpkg" / "ombrel-vale-launcher.list"; }
  stdfs::path marker() const { return *install_metadata_path(ctx_); }

  test::TempDir tmp_;
  Context ctx_;
  test::ScopedEnv path_;
  test::ScopedEnv appimage_;
  InstallHost host_;
};

// The executable stays under /opt/ombrel for the whole table, because the package probes count
// only for such a place: the last check below gets "portable" for a path under /home with the dpkg
// list present.
TEST_F(Install, ProbesDecideTheKindOfASystemExecutable) {
  executable_at("/opt/ombrel/ombrel-vale-launcher");
  const stdfs::path type2 = tmp_.path() / "Launcher.AppImage";
  // The length is given because byte 7 is a NUL: a plain C string would end there and lose the
  // "AI" at bytes 8 and 9 and the type number at byte 10. The literal is split after \x7F because
  // the E of ELF would otherwise be read as another hex digit.
  test::write_text(type2, std::string("\x7F"
                                      "ELF\x02\x01\x01\x00"
                                      "AI\x02",
                                      11));
  const stdfs::path type1 = tmp_.path() / "Old.AppImage";
  // Differs from the file above in its last byte alone, 1 in place of 2, so the type number by
  // itself decides the fall-through.
  test::write_text(type1, std::string("\x7F"
                                      "ELF\x02\x01\x01\x00"
                                      "AI\x01",
                                      11));
  // The target for the case where the dpkg list is a symbolic link to a regular file.
  test::write_text(tmp_.path() / "real.list", "/opt/ombrel\n");

  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* type;
    bool hung = false;
  };
  // Most rows set up one probe. Rows that set up two state the precedence: a type-2 AppImage
  // before dpkg, and dpkg before rpm.
  const Case cases[] = {
      {"nothing installed", [] {}, "portable"},
      {"type-2 AppImage wins over packages",
       [&] {
         ::setenv("APPIMAGE", type2.c_str(), 1);
         // An empty list is enough, as the presence of a regular file counts and not its contents.
         // It is here so that the "appimage" answer shows which probe wins.
         test::write_text(dpkg_list(), "");
       },
       "appimage"},
      {"type-1 AppImage falls through", [&] { ::setenv("APPIMAGE", type1.c_str(), 1); }, "portable"},
      {"missing AppImage falls through",
       [&] {
         ::setenv("APPIMAGE", (tmp_.path() / "gone").c_str(), 1);
         // With the APPIMAGE path leading nowhere the dpkg answer must come through, so a stale
         // variable does not hide an installed package.
         test::write_text(dpkg_list(), "");
       },
       "deb"},
      {"empty APPIMAGE",
       [&] {
         ::setenv("APPIMAGE", "", 1);
         test::write_text(dpkg_list(), "");
       },
       "deb"},
      {"dpkg list that is a folder", [&] { stdfs::create_directory(dpkg_list()); }, "portable"},
      {"dpkg list through a link", [&] { stdfs::create_symlink(tmp_.path() / "real.list", dpkg_list()); },
       "deb"},
      {"rpm query succeeds",
       [&] {
         stdfs::create_directory(host_.rpm_db_dir);
         fake_rpm("exit 0");
       },
       "rpm"},
      {"dpkg before rpm",
       [&] {
         stdfs::create_directory(host_.rpm_db_dir);
         fake_rpm("exit 0");
         test::write_text(dpkg_list(), "");
       },
       "deb"},
      {"package not known to rpm",
       [&] {
         stdfs::create_directory(host_.rpm_db_dir);
         fake_rpm("exit 1");
       },
       "portable"},
      {"rpm missing from PATH", [&] { stdfs::create_directory(host_.rpm_db_dir); }, "portable"},
      {"hung rpm is killed at the limit",
       [&] {
         stdfs::create_directory(host_.rpm_db_dir);
         // exec turns the shell into sleep, so the kill reaches the sleeping process itself and
         // leaves no child behind. The full path is needed because PATH holds just the temporary
         // bin folder.
         fake_rpm("exec /bin/sleep 30");
       },
       "portable", true},
      {"no rpm database: rpm not run", [&] { fake_rpm("exit 0"); }, "portable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("APPIMAGE");
    // An earlier case may have left a file, a folder or a link under this name, and remove_all
    // copes with each. On a link it removes the link and leaves real.list in place.
    stdfs::remove_all(dpkg_list());
    stdfs::remove_all(host_.rpm_db_dir);
    stdfs::remove(tmp_.path() / "bin" / "rpm");
    stdfs::remove(rpm_log());
    // Setup runs after the clean-up, so each row starts from no packages, no script and no log.
    c.setup();
    // A short limit only where rpm hangs; elsewhere a loaded machine may take its time starting the script.
    host_.rpm_limit = c.hung ? 300ms : 20s;
    const auto start = std::chrono::steady_clock::now();
    const InstallKind kind = classify_install_kind(detect_package_manager_install(host_));
    // The hung script sleeps for 30 s, so an answer in under 20 s shows that it was killed and not
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.hung ? 20s : 60s);
    EXPECT_EQ(kind_type_name(kind), c.type);
    // rpm is expected to run even in the "dpkg before rpm" row: detection gathers the answers of
    // the probes, and classification picks among them afterwards. What stops rpm from being
    // started is a missing database folder or a missing program.
    const bool rpm_expected =
        stdfs::is_directory(host_.rpm_db_dir) && stdfs::exists(tmp_.path() / "bin" / "rpm");
    if (c.hung) continue;  // killed at the limit, perhaps before it wrote its arguments
    EXPECT_EQ(stdfs::exists(rpm_log()), rpm_expected);
    if (rpm_expected) {
      // The script logs one argument per line, so this pins the query and the package name as two
      // separate arguments.
      EXPECT_EQ(test::read_lines(rpm_log()), (std::vector<std::string>{"-q", "ombrel-vale-launcher"}));
    }
  }
  ::unsetenv("APPIMAGE");
  // The loop ends on a row without packages, so the list is put back for the two name helpers.
  // They share one host but differ in the executable: the first takes the link under /opt/ombrel,
  // the second the path it is given.
  test::write_text(dpkg_list(), "");
  EXPECT_EQ(update_platform_name(host_), "linux-deb");
  EXPECT_EQ(install_type_name("/home/p/launcher", host_), "portable");
}

TEST_F(Install, LocationDescribesTheRunningExecutable) {
  executable_at("/opt/ombrel/ombrel-vale-launcher");
  test::write_text(dpkg_list(), "");
  stdfs::create_directories(marker().parent_path());
  // The marker holds version 2.0.30 while the call passes 2.0.31. The answer must show 2.0.31, so
  // the version comes from the caller and just the date is taken from the marker.
  test::write_text(marker(), install_metadata_text({"deb", "2026-03-01T08:15:30+00:00", "2.0.30"}));
  EXPECT_EQ(
      install_location_json(describe_install_location(ctx_, "2.0.31", host_)).dump(),
      R"({"installType":"deb","installDir":"/opt/ombrel","binaryPath":"/opt/ombrel/ombrel-vale-launcher",)"
      R"("isStandardLocation":true,"version":"2.0.31","installDate":"2026-03-01T08:15:30+00:00"})");

  // The former marker beside the executable is read only when the app data one cannot be read.
  const stdfs::path exe_dir = tmp_.path() / "Apps";
  stdfs::create_directories(exe_dir);
  executable_at(exe_dir / "launcher");
  test::write_text(exe_dir / ".ombrel-install.json", install_metadata_text({"portable", "former", "1"}));
  // This text can be read but has no version, so it does not parse. The date becomes "unknown" and
  // not "former": a marker that is present but malformed does not bring the old one back.
  test::write_text(marker(), R"({"install_type":"deb","install_date":"d"})");
  EXPECT_EQ(describe_install_location(ctx_, "v", host_).install_date, "unknown");
  stdfs::remove(marker());
  const InstallLocation former = describe_install_location(ctx_, "v", host_);
  EXPECT_EQ(former.install_date, "former");
  // The dpkg list from the first part is still there, so this type follows from where the
  // executable lies.
  EXPECT_EQ(former.install_type, "portable");
  EXPECT_FALSE(former.is_standard_location);

  // In the home's .local/bin: a standard place, yet a portable copy even with the package installed.
  test::ScopedEnv home("HOME", "/home/player");
  // HOME is replaced first, because the standard place is worked out from it. The path need not
  // exist, as it is just the target of a link.
  executable_at("/home/player/.local/bin/ombrel-vale-launcher");
  const InstallLocation local = describe_install_location(ctx_, "v", host_);
  EXPECT_EQ(local.install_type, "portable");
  EXPECT_TRUE(local.is_standard_location);
  EXPECT_EQ(local.install_date, "unknown");

  // Without the link the executable's path cannot be read. The answer keeps its six members, with
  // empty paths and an empty date in place of "unknown", and the caller's version is still passed
  // on.
  stdfs::remove(host_.self_exe);
  EXPECT_EQ(install_location_json(describe_install_location(ctx_, "2.0.31", host_)).dump(),
            R"({"installType":"unknown","installDir":"","binaryPath":"","isStandardLocation":false,)"
            R"("version":"2.0.31","installDate":""})");
}

TEST_F(Install, StartUpMovesTheFormerMarkerAndRewritesIt) {
  const stdfs::path exe_dir = tmp_.path() / "Apps";
  stdfs::create_directories(exe_dir);
  executable_at(exe_dir / "launcher");
  // The type, date and version here all differ from what the refresh should write, so a marker
  // that was merely moved would fail the checks below.
  test::write_text(exe_dir / ".ombrel-install.json", install_metadata_text({"deb", "old", "1.0.0"}));

  refresh_install_marker(ctx_, host_);
  EXPECT_FALSE(stdfs::exists(exe_dir / ".ombrel-install.json"));
  const std::string first = test::read_text(marker());
  const auto parsed = parse_install_metadata(first);
  ASSERT_TRUE(parsed) << first;
  EXPECT_EQ(parsed->install_type, "portable");
  EXPECT_EQ(parsed->version, build_settings().version);
  // Formatting the parsed fields again must give the same bytes, so the file holds nothing beyond
  // what install_metadata_text writes.
  EXPECT_EQ(first, install_metadata_text(*parsed));
  EXPECT_EQ(first.back(), '}');
  // A parser that treated the text as a C string would stop at the NUL and accept the valid part.
  // The whole length has to be read, and the tail refused.
  EXPECT_FALSE(parse_install_metadata(first + std::string(1, '\0') + "junk"));

  // Replaced by a rename, never rewritten in place: a reader of the old file sees all of it.
  const int old_marker = ::open(marker().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_marker, 0);

  // The second start's time replaces the first; this layout sorts like the times it holds.
  const std::string before = time::rfc3339_utc(std::chrono::system_clock::now());
  refresh_install_marker(ctx_, host_);
  const auto second = parse_install_metadata(test::read_text(marker()));
  ASSERT_TRUE(second);
  EXPECT_GE(second->install_date, before);
  EXPECT_GT(second->install_date, parsed->install_date);
  // One byte more than the old text, so a file that had grown would give a longer read and fail
  // the comparison.
  std::string old_text(first.size() + 1, '\0');
  const ssize_t got = ::pread(old_marker, old_text.data(), old_text.size(), 0);
  ::close(old_marker);
  ASSERT_GE(got, 0);
  old_text.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(old_text, first);
}

TEST_F(Install, AFifoAtTheMarkerIsNeverWaitedOn) {
  executable_at("/opt/ombrel/ombrel-vale-launcher");
  test::write_text(dpkg_list(), "");
  // Opening a FIFO for reading normally blocks until a writer comes, which would hang both the
  // location answer and the start-up refresh.
  test::Fifo fifo(marker());
  EXPECT_EQ(describe_install_location(ctx_, "v", host_).install_date, "unknown");
  refresh_install_marker(ctx_, host_);
  // symlink_status looks at the name itself, and the FIFO is still there: the refresh gives up on
  // such an entry and does not put a marker in its place.
  EXPECT_EQ(stdfs::symlink_status(marker()).type(), stdfs::file_type::fifo);
  EXPECT_FALSE(fifo.rescued());
}

TEST_F(Install, StartUpRefreshRunsOffTheCallingThread) {
  start_install_marker_refresh(ctx_);
  // The write happens in the background, so its result is polled for: at most 2000 rounds of 5 ms,
  // about 10 s of sleep, ending as soon as the marker parses. A marker not yet written counts as
  // one that does not parse.
  for (int i = 0; i < 2000 && !parse_install_metadata(test::read_text(marker())); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  const auto written = parse_install_metadata(test::read_text(marker()));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->install_type, "portable");
}

TEST_F(Install, GetInstallLocationAnswersForThisProcess) {
  // A table of one row around the real command. The command takes no host from the fixture, so the
  // answer describes the test program itself, which is why the path is compared with
  // /proc/self/exe.
  static const commands::Command table[] = {
      {"get_install_location", commands::Runs::Task, {}, commands::get_install_location}};
  auto answer = commands::invoke_in_process(ctx_, "get_install_location", "", table);
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> members;
  // The keys are collected in the order they come, since the order of the members is part of what
  // is checked.
  for (const auto& item : answer->items()) members.push_back(item.key());
  EXPECT_EQ(members, (std::vector<std::string>{"installType", "installDir", "binaryPath", "isStandardLocation",
                                               "version", "installDate"}));
  EXPECT_EQ((*answer)["binaryPath"], stdfs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ((*answer)["installType"], "portable");
  EXPECT_EQ((*answer)["version"], build_settings().version);
  EXPECT_EQ((*answer)["installDate"], "unknown");
}

}  // namespace
}  // namespace ov
