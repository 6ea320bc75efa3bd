// The instance claim and the setup hook: the lock, the folders, their failures, the delayed show and the tray or
// its warning.
#include "startup/setup.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "platform/log/log.hpp"
#include "test_support/fake_app.hpp"
#include "test_support/temp_dir.hpp"

namespace ov {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

class SetupTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  stdfs::path data = tmp.path() / "data";
  stdfs::path libs = tmp.path() / "libs";
  Context ctx{build_settings(), Context::Options{data}};
  test::FakeApp app{ctx};
  stdfs::path app_dir = data / build_settings().identifier;
  log::Capture capture;

  SetupHost host() {
    SetupHost h;
    h.tray = TraySearch{std::nullopt, std::nullopt, {libs}};
    h.show_delay = 300ms;
    h.refresh_install_marker = [](Context&) {};
    return h;
  }
  // After a successful hook the delayed show must have run before the context goes.
  bool shows_later = false;
  ~SetupTest() override {
    if (shows_later) app.main.wait_for(1, 5s);
  }
};

TEST_F(SetupTest, PreparesTheFoldersHoldsTheLockAndShowsTheWindowLater) {
  ASSERT_TRUE(claim_instance(ctx));
  ASSERT_TRUE(setup_app(app, host()));
  shows_later = true;

  for (const char* name : {"cache", "modpacks", "java", "logs", "profiles"}) {
    EXPECT_TRUE(stdfs::is_directory(app_dir / name)) << name;
  }
  EXPECT_TRUE(stdfs::exists(app_dir / "launcher-instance.lock"));
  EXPECT_TRUE(ctx.app_state().instance_lock->lock()->has_value());

  // Show only: no unminimize, no focus, and not before the delay.
  EXPECT_TRUE(app.main.requests().empty());
  ASSERT_TRUE(app.main.wait_for(1, 5s));
  EXPECT_EQ(app.main.requests(), std::vector<std::string>{"show"});
}

TEST_F(SetupTest, WithoutATrayLibraryWarnsAndBuildsNoTray) {
  ASSERT_TRUE(setup_app(app, host()));
  shows_later = true;
  EXPECT_FALSE(app.tray_built);
  EXPECT_TRUE(capture.contains(
      log::Level::Warn, log::kRoot,
      "tray icon disabled: no appindicator library on this host (libayatana-appindicator3.so.1 "
      "/ libappindicator3.so.1 / libayatana-appindicator3.so / libappindicator3.so)"));
}

TEST_F(SetupTest, WithATrayLibraryBuildsTheTrayAndOnlyWarnsWhenTheIconFails) {
  stdfs::create_directories(libs);
  std::ofstream(libs / "libappindicator3.so");
  app.tray_error = "no status notifier host";
  ASSERT_TRUE(setup_app(app, host()));
  shows_later = true;
  EXPECT_TRUE(app.tray_built);
  EXPECT_TRUE(
      capture.contains(log::Level::Warn, log::kRoot, "tray icon unavailable: no status notifier host"));
}

TEST_F(SetupTest, ATrayMenuFailureFailsTheHook) {
  stdfs::create_directories(libs);
  std::ofstream(libs / "libayatana-appindicator3.so.1");
  app.menu_error = "menu refused";
  auto done = setup_app(app, host());
  shows_later = true;  // scheduled before the tray step
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "menu refused");
}

TEST_F(SetupTest, ALiveLockRefusesTheClaimAndHoldsNothing) {
  stdfs::create_directories(app_dir);
  std::ofstream(app_dir / "launcher-instance.lock")
      << lock_text(LauncherLock{static_cast<std::uint32_t>(::getpid()), "", 1});
  auto done = claim_instance(ctx);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "Ombrel Vale Launcher est déjà ouvert sur cette machine.");
  EXPECT_FALSE(ctx.app_state().instance_lock->lock()->has_value());
}

TEST_F(SetupTest, FolderFailuresCarryTheirOwnTexts) {
  // The app data directory cannot be made: "mkdir " and the folder, without the system's reason.
  std::ofstream(data.string());
  auto no_dir = claim_instance(ctx);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().text(), "mkdir " + app_dir.string());
  stdfs::remove(data);

  // A subfolder cannot be made: the system's text alone.
  stdfs::create_directories(app_dir);
  std::ofstream((app_dir / "modpacks").string());
  auto no_sub = setup_app(app, host());
  ASSERT_FALSE(no_sub);
  EXPECT_EQ(no_sub.error().text(), "File exists (os error 17)");
}

}  // namespace
}  // namespace ov
