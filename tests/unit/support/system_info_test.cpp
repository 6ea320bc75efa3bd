// The machine descriptions: the kernel and release files read, and the two records built from them.
#include "support/system_info.hpp"

#include <gtest/gtest.h>

#include "test_support/fake_program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using ov::support::MachineSources;
using ov::support::read_machine;

// Each source path is pointed into a temporary directory, so the tests using this fixture read no
// real machine file. A test lays down the texts with files(), then basic() and detailed() each do
// a fresh read and return the record as dumped text. Comparing text pins the member order as well
// as the values.
class SystemInfo : public ::testing::Test {
 protected:
  SystemInfo() {
    sources_.machine = {tmp_.path() / "meminfo", tmp_.path() / "stat", tmp_.path() / "cpuinfo"};
    sources_.release = {tmp_.path() / "os-release", tmp_.path() / "lsb-release"};
  }

  // A null text leaves the file absent.
  void files(const char* meminfo, const char* stat, const char* cpuinfo, const char* os_release = nullptr,
             const char* lsb_release = nullptr) {
    // Each path is taken from sources_ itself, so the files written here are the same ones
    // read_machine is later told to open.
    const std::pair<const stdfs::path*, const char*> all[] = {{&sources_.machine.meminfo, meminfo},
                                                              {&sources_.machine.stat, stat},
                                                              {&sources_.machine.cpuinfo, cpuinfo},
                                                              {&sources_.release.os_release, os_release},
                                                              {&sources_.release.lsb_release, lsb_release}};
    for (const auto& [path, text] : all) {
      // Removing first is what makes a null text mean absent when an earlier call in the same test
      // wrote that file. Removing a path that does not exist is no error.
      stdfs::remove(*path);
      if (text) ov::test::write_text(*path, text);
    }
  }

  std::string basic() const { return ov::support::system_info_record(read_machine(sources_)).dump(); }
  std::string detailed() const {
    return ov::support::detailed_system_info_record(read_machine(sources_)).dump();
  }

  ov::test::TempDir tmp_;
  MachineSources sources_;
};

// Four numbered lines after the aggregate one, so the expected count is 4. The intr and ctxt lines
// must not be counted.
constexpr const char* kStat4 =
    "cpu  10 0 10 100\ncpu0 1 0 1 10\ncpu1 1 0 1 10\ncpu2 1 0 1 10\ncpu3 1 0 1 10\nintr 5\nctxt 7\n";

TEST_F(SystemInfo, BuildsBothRecordsInTheirMemberOrder) {
  // 16303584 kB / 1024 is 15921.47, cut to 15921, and 8388608 / 1024 is 8192, which leaves 15921 -
  // 8192 = 7729 used. MemFree has no effect while MemAvailable is present. The count of 4 comes
  // from the stat text although cpuinfo lists two processors. The first model name wins, trimmed
  // at its ends but with its inner double space kept.
  files("MemTotal:       16303584 kB\nMemFree:         1000000 kB\nMemAvailable:    8388608 kB\n", kStat4,
        "processor\t: 0\nmodel name\t:   Ryzen  7 5800X  \nprocessor\t: 1\nmodel name\t: Other\n",
        "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\n");
  EXPECT_EQ(basic(),
            R"j({"totalMemoryMb":15921,"availableMemoryMb":8192,"cpuCount":4,"cpuName":"Ryzen  7 5800X",)j"
            R"j("osName":"Linux","osVersion":"Linux (Ubuntu 24.04)"})j");
  EXPECT_EQ(detailed(), R"j({"totalRamMb":15921,"availableRamMb":8192,"usedRamMb":7729,"cpuCores":4,)j"
                        R"j("cpuName":"Ryzen  7 5800X","osName":"Ubuntu","osArch":"x86_64"})j");
}

TEST_F(SystemInfo, FallsBackOnWhatTheMachineDoesNotTell) {
  // Five input texts, null for an absent file, followed by the two dumps expected from them.
  struct Case {
    const char* meminfo;
    const char* stat;
    const char* cpuinfo;
    const char* os_release;
    const char* lsb_release;
    const char* basic;
    const char* detailed;
  };
  // The two records fall back differently: with no processor listed the basic one says 1 and the
  // detailed one 0, and without a system name the detailed one says linux in lower case. In the
  // third row the estimate is 1024 + 1024 + 2048 + 2048 - 1024 = 5120 kB, so 5 MB; SwapCached must
  // not be taken for Cached. In the fourth, 1024 - 2048 stops at 0. In the last, 4096 kB free is
  // held to the total of 1024 kB.
  const Case cases[] = {
      // nothing readable at all
      {nullptr, nullptr, nullptr, nullptr, nullptr,
       R"j({"totalMemoryMb":0,"availableMemoryMb":0,"cpuCount":1,"cpuName":"Unknown CPU","osName":"Linux","osVersion":"Linux"})j",
       R"j({"totalRamMb":0,"availableRamMb":0,"usedRamMb":0,"cpuCores":0,"cpuName":"Unknown CPU","osName":"linux","osArch":"x86_64"})j"},
      // available above total saturates; an aggregate line alone lists no processor; brand ignored then
      {"MemTotal: 2048 kB\nMemAvailable: 4096 kB\n", "cpu  1 2 3\n", "model name\t: Real\n",
       "NAME=Arch Linux\n", nullptr,
       R"j({"totalMemoryMb":2,"availableMemoryMb":4,"cpuCount":1,"cpuName":"Unknown CPU","osName":"Linux","osVersion":"Linux (Arch Linux)"})j",
       R"j({"totalRamMb":2,"availableRamMb":4,"usedRamMb":0,"cpuCores":0,"cpuName":"Unknown CPU","osName":"Arch Linux","osArch":"x86_64"})j"},
      // no MemAvailable: free + buffers + cached + reclaimable - shared; a brand of spaces only; version
      // without a name
      {"MemTotal: 10240 kB\nMemFree: 1024 kB\nBuffers: 1024 kB\nCached: 2048 kB\nSReclaimable: 2048 kB\n"
       "Shmem: 1024 kB\nSwapCached: 9999999 kB\n",
       "cpu 1\ncpu0 1\ncpu1 1\n", "model name\t:    \nmodel name\t: Second\n", "VERSION_ID=40\n", nullptr,
       R"j({"totalMemoryMb":10,"availableMemoryMb":5,"cpuCount":2,"cpuName":"Unknown CPU","osName":"Linux","osVersion":"Linux (unknown 40)"})j",
       R"j({"totalRamMb":10,"availableRamMb":5,"usedRamMb":5,"cpuCores":2,"cpuName":"Unknown CPU","osName":"linux","osArch":"x86_64"})j"},
      // shared memory above the estimate leaves none available
      {"MemTotal: 4096 kB\nMemFree: 1024 kB\nShmem: 2048 kB\n", "cpu0 1\n", "model name\t: A\n", nullptr, nullptr,
       R"j({"totalMemoryMb":4,"availableMemoryMb":0,"cpuCount":1,"cpuName":"A","osName":"Linux","osVersion":"Linux"})j",
       R"j({"totalRamMb":4,"availableRamMb":0,"usedRamMb":4,"cpuCores":1,"cpuName":"A","osName":"linux","osArch":"x86_64"})j"},
      // the estimate never exceeds the total; processors without a model name; lsb-release quoted
      {"MemTotal: 1024 kB\nMemFree: 4096 kB\n", "cpu0 1\n", "processor\t: 0\n", nullptr,
       "DISTRIB_ID=\"Mint\"\nDISTRIB_RELEASE=\"21.3\"\n",
       R"j({"totalMemoryMb":1,"availableMemoryMb":1,"cpuCount":1,"cpuName":"Unknown CPU","osName":"Linux","osVersion":"Linux (Mint 21.3)"})j",
       R"j({"totalRamMb":1,"availableRamMb":1,"usedRamMb":0,"cpuCores":1,"cpuName":"Unknown CPU","osName":"Mint","osArch":"x86_64"})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.basic);
    // All five slots are passed on each turn, so no file of the previous row survives into this
    // one.
    files(c.meminfo, c.stat, c.cpuinfo, c.os_release, c.lsb_release);
    EXPECT_EQ(basic(), c.basic);
    EXPECT_EQ(detailed(), c.detailed);
  }
}

TEST_F(SystemInfo, EveryCallReadsTheMachineAgain) {
  // 4194304 kB is 4096 MB, and the rewritten 1048576 kB is 1024 MB. A reading kept from the first
  // call would give 4096 twice.
  files("MemTotal: 8388608 kB\nMemAvailable: 4194304 kB\n", kStat4, "model name\t: A\n");
  EXPECT_EQ(ov::support::detailed_system_info_record(read_machine(sources_))["availableRamMb"], 4096);
  files("MemTotal: 8388608 kB\nMemAvailable: 1048576 kB\n", kStat4, "model name\t: A\n");
  EXPECT_EQ(ov::support::detailed_system_info_record(read_machine(sources_))["availableRamMb"], 1024);
}

TEST(SystemInfoOfThisMachine, ReadsRealFigures) {
  // With no argument the default sources are read, so this test needs a Linux host that exposes
  // them. Both records come from one reading, which keeps them comparable while the machine's free
  // memory moves.
  const auto reading = read_machine();
  const auto basic = ov::support::system_info_record(reading);
  const auto detailed = ov::support::detailed_system_info_record(reading);
  EXPECT_GT(basic["totalMemoryMb"].get<std::uint64_t>(), 0u);
  EXPECT_GT(basic["availableMemoryMb"].get<std::uint64_t>(), 0u);
  EXPECT_LE(basic["availableMemoryMb"], basic["totalMemoryMb"]);
  EXPECT_GE(detailed["cpuCores"].get<std::uint32_t>(), 1u);
  // Equality holds only because at least one processor is listed; with none the records would
  // differ, 1 against 0.
  EXPECT_EQ(basic["cpuCount"], detailed["cpuCores"]);
  EXPECT_NE(basic["cpuName"], "");
  EXPECT_EQ(basic["osName"], "Linux");
}

}  // namespace
