// Free space of the disk holding a path, and the platform record read from the release files.
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/sysinfo/disk_space.hpp"
#include "platform/sysinfo/platform_info.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/temp_dir.hpp"

namespace ov::sysinfo {
namespace {

namespace stdfs = std::filesystem;

class Sysinfo : public ::testing::Test {
 public:
  test::TempDir tmp_;
};

TEST_F(Sysinfo, CheckDiskSpaceMeasuresTheNearestExistingFolder) {
  // Cut at the NUL, this would name the temporary folder.
  auto space = check_disk_space_bytes(tmp_.path().string() + std::string(1, '\0') + "x");
  ASSERT_FALSE(space);
  EXPECT_EQ(space.error().text(), "Invalid argument (os error 22)");

  auto statvfs_bytes = [](const stdfs::path& p) {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(p.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  };
  // A future install folder: the disk of the temporary folder, give or take what others write meanwhile.
  const std::uint64_t before = statvfs_bytes(tmp_.path());
  auto future = check_disk_space_bytes((tmp_.path() / "not" / "yet").string());
  const std::uint64_t after = statvfs_bytes(tmp_.path());
  ASSERT_TRUE(future) << future.error().text();
  const std::uint64_t slack = 256ull << 20;
  EXPECT_GE(*future + slack, std::min(before, after));
  EXPECT_LE(*future, std::max(before, after) + slack);

  // Below another mount the answer is that file system's own: /proc offers nothing.
  EXPECT_EQ(check_disk_space_bytes("/proc/ov-not-there/deeper"), 0u);

  // A relative path resolves against the current directory.
  const stdfs::path cwd = stdfs::current_path();
  stdfs::current_path("/proc");
  auto relative = check_disk_space_bytes("self/ov-missing");
  stdfs::current_path(cwd);
  EXPECT_EQ(relative, 0u);
}

TEST_F(Sysinfo, DetectPlatformReadsTheReleaseFilesInOrder) {
  const stdfs::path os = tmp_.path() / "os-release";
  const stdfs::path lsb = tmp_.path() / "lsb-release";
  const ReleaseFiles files{os, lsb};
  struct Case {
    const char* os_release;  // nullptr: no file
    const char* lsb_release;
    const char* expected;
  };
  const Case cases[] = {
      {"PRETTY_NAME=\"Ubuntu 24.04 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\n", nullptr,
       "Linux (Ubuntu 24.04)"},
      {"NAME=Debian GNU/Linux\n", "DISTRIB_ID=Ignored\nDISTRIB_RELEASE=12\n", "Linux (Debian GNU/Linux 12)"},
      {nullptr, "DISTRIB_ID=\"Mint\"\nDISTRIB_RELEASE=\"21.3\"\n", "Linux (Mint 21.3)"},
      {"VERSION_ID=40\n", nullptr, "Linux (unknown 40)"},
      {"NAME=Arch Linux\n", nullptr, "Linux (Arch Linux)"},
      {"NAME=First\nNAME=Second\n", nullptr, "Linux (First)"},
      {nullptr, nullptr, "Linux"},
  };
  for (const Case& c : cases) {
    stdfs::remove(os);
    stdfs::remove(lsb);
    if (c.os_release) test::write_text(os, c.os_release);
    if (c.lsb_release) test::write_text(lsb, c.lsb_release);
    EXPECT_EQ(long_os_version(files), c.expected);
  }
  const PlatformInfo info = detect_platform_info(files);
  EXPECT_EQ(platform_info_json(info).dump(),
            R"({"os":"linux","arch":"x86_64","hardwareArch":"x86_64","runningUnderRosetta":false,)"
            R"("platform":"linux-x64","version":"Linux","name":"Linux","supported":true})");
}

}  // namespace
}  // namespace ov::sysinfo
