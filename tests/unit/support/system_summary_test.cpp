// The support report's machine summary: the core count of /proc/cpuinfo, the nine lines, MS-DOS times.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/report_archive.hpp"
#include "support/system_summary.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using ov::support::count_cpu_cores;

TEST(SystemSummary, CoreCount) {
  struct Case {
    const char* name;
    std::string cpuinfo;
    std::size_t cores;
  };
  // The first row has four processors but two distinct pairs of physical id and core id, (0,0) and
  // (0,1), hence 2. Where those ids are missing the distinct processor numbers count, so 0, 1, 1
  // also gives 2. The end of the text closes a block just as a blank line does.
  const Case cases[] = {
      {"hyper-threads share a core",
       "processor\t: 0\nphysical id\t: 0\ncore id\t: 0\n\nprocessor\t: 1\nphysical id\t: 0\ncore id\t: 0\n\n"
       "processor\t: 2\nphysical id\t: 0\ncore id\t: 1\n\nprocessor\t: 3\nphysical id\t: 0\ncore id\t: 1\n\n",
       2},
      {"processor lines only", "processor : 0\n\nprocessor : 1\n\nprocessor : 1\n", 2},
      {"last block without a blank line", "processor : 0\ncore id : 0\nphysical id : 1", 1},
      {"carriage returns", "processor : 0\r\n\r\nprocessor : 1\r\n", 2},
      {"a line without a colon", "processor\n\n", 0},
      {"not UTF-8", "processor : 0\xFF\n", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(count_cpu_cores(c.cpuinfo), c.cores) << c.name;
}

TEST(SystemSummary, NineLines) {
  ov::test::TempDir dir;
  ov::sysinfo::MachineFiles files{dir.path() / "meminfo", dir.path() / "stat", dir.path() / "cpuinfo"};
  ov::test::write_file(files.meminfo, "MemTotal:       16777216 kB\nMemAvailable:       1536 kB\n");
  ov::test::write_file(files.stat, "cpu  1 2 3\ncpu0 1 2 3\ncpu1 1 2 3\n");
  ov::test::write_file(files.cpuinfo,
                       "processor : 0\nmodel name : \tBrand X \n\nprocessor : 1\nmodel name : \tBrand X \n");
  // 2026-03-14T09:15:02.481Z
  const std::chrono::system_clock::time_point at{std::chrono::milliseconds(1773479702481)};
  // 16777216 / 1024 is 16384, and 1536 / 1024 is 1.5, cut to 1. The brand keeps its tab and its
  // trailing space here, which is why two spaces precede the bracket.
  EXPECT_EQ(ov::support::system_summary_text(files, "2.0.31", at),
            "=== System Information ===\n"
            "OS: linux unix\n"
            "Architecture: x86_64\n"
            "CPU: \tBrand X  (2 cores)\n"
            "Total RAM: 16384 MB\n"
            "Available RAM: 1 MB\n"
            "Hostname: <REDACTED>\n"
            "Launcher Version: 2.0.31\n"
            "Timestamp: 2026-03-14T09:15:02.481+00:00\n");

  // With none of the files present the summary is still written: the brand is empty and the core
  // count is 0.
  ov::sysinfo::MachineFiles none{dir.path() / "no-meminfo", dir.path() / "no-stat", dir.path() / "no-cpuinfo"};
  const std::string empty = ov::support::system_summary_text(none, "2.0.31", at);
  EXPECT_NE(empty.find("\nCPU:  (0 cores)\n"), std::string::npos) << empty;
}

TEST(SystemSummary, DosTimeFromUtcFields) {
  using std::chrono::seconds;
  // The DOS format stores seconds in steps of two, so second 3 becomes 1, and it counts years from
  // 1980, so 2026 is stored as 46.
  const std::chrono::system_clock::time_point at{seconds(1773479703)};  // 2026-03-14 09:15:03 UTC
  const auto stamp = ov::support::dos_time_utc(at);
  EXPECT_EQ(stamp.time, (9 << 11) | (15 << 5) | 1);
  EXPECT_EQ(stamp.date, ((2026 - 1980) << 9) | (3 << 5) | 14);
  // 1970 lies before the first year the format can hold, so the stamp is held at 1980-01-01 00:00:
  // year 0, month 1, day 1.
  const auto early = ov::support::dos_time_utc(std::chrono::system_clock::time_point{seconds(0)});
  EXPECT_EQ(early.time, 0);
  EXPECT_EQ(early.date, (1 << 5) | 1);
}

}  // namespace
