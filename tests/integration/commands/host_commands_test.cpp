// The host commands' bodies through the dispatcher, with a stand-in picker first on PATH.
#include "commands/host_commands.hpp"

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/temp_dir.hpp"

namespace ov::commands {
namespace {

namespace stdfs = std::filesystem;

class HostCommands : public ::testing::Test {
 public:
  HostCommands() { stdfs::create_directories(bin_); }

  stdfs::path app_dir() const { return *ctx_.app_data_dir(); }

  test::TempDir tmp_;
  stdfs::path bin_ = tmp_.path() / "bin";
  Context ctx_{build_settings(), {.data_dir = tmp_.path() / "data"}};
  test::ScopedEnv path_{"PATH", bin_.c_str()};
};

TEST_F(HostCommands, BodiesAnswerThroughTheDispatcher) {
  static constexpr ArgSpec kPathRequest[] = {{"request", ArgType::PathRequest}};
  static constexpr ArgSpec kPath[] = {{"path", ArgType::String}};
  const Command table[] = {
      {"app_paths", Runs::Task, {}, app_paths},
      {"check_disk_space", Runs::Task, kPathRequest, check_disk_space},
      {"calculate_sha256", Runs::Task, kPath, calculate_sha256},
      {"pick_directory", Runs::Inline, {}, pick_directory},
  };
  auto paths = invoke_in_process(ctx_, "app_paths", "", table);
  ASSERT_TRUE(paths) << paths.error();
  const stdfs::path base = app_dir();
  for (const char* folder : {"cache", "modpacks", "profiles", "logs", "java"}) {
    EXPECT_TRUE(stdfs::is_directory(base / folder)) << folder;
  }
  // Member order is the record's, as the page receives it.
  EXPECT_EQ(paths->dump(), (nlohmann::ordered_json{{"appDataDir", base.string()},
                                                   {"cacheDir", (base / "cache").string()},
                                                   {"modpacksDir", (base / "modpacks").string()},
                                                   {"profilesDir", (base / "profiles").string()},
                                                   {"logsDir", (base / "logs").string()},
                                                   {"javaDir", (base / "java").string()}})
                               .dump());
  EXPECT_EQ(invoke_in_process(ctx_, "app_paths", "", table), paths);

  EXPECT_EQ(invoke_in_process(ctx_, "check_disk_space", R"({"request":{"path":"/proc/x"}})", table),
            nlohmann::ordered_json(0));
  test::write_text(base / "cache" / "f", "abc");
  EXPECT_EQ(invoke_in_process(ctx_, "calculate_sha256",
                              R"({"path":")" + (base / "cache" / "f").string() + R"("})", table),
            nlohmann::ordered_json("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // A picker that fails silently: cancelled.
  test::write_script(bin_ / "zenity", "exit 1");
  EXPECT_EQ(invoke_in_process(ctx_, "pick_directory", "", table), nlohmann::ordered_json(nullptr));
}

}  // namespace
}  // namespace ov::commands
