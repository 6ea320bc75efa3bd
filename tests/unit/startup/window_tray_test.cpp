// Window and tray callbacks: what reveals the window, what hides it, and how "Quitter" ends the program.
#include "startup/window_tray.hpp"

#include <functional>
#include <memory>
#include <variant>

#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "test_support/fake_app.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/install_update.hpp"

namespace ov {
namespace {

using Requests = std::vector<std::string>;
const Requests kRevealed = {"show", "unminimize", "set_focus"};

class WindowTrayTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  Context ctx{build_settings(), Context::Options{tmp.path()}};
  test::FakeApp app{ctx};
};

TEST_F(WindowTrayTest, RevealShowsUnminimizesAndFocusesEvenAfterAFailure) {
  app.main.failing = "show";
  reveal_main_window(app);
  EXPECT_EQ(app.main.requests(), kRevealed);

  app.has_window = false;
  reveal_main_window(app);  // nothing to do, nothing fails
}

TEST_F(WindowTrayTest, ACloseRequestIsStoppedAndHidesTheWindowToAShownTray) {
  EXPECT_TRUE(on_main_window_event(app, app.main, WindowEventKind::CloseRequested));
  EXPECT_EQ(app.main.requests(), Requests{"hide"});
  EXPECT_TRUE(app.exit_requests.empty());
  app.main.clear();
  EXPECT_FALSE(on_main_window_event(app, app.main, WindowEventKind::Other));
  EXPECT_TRUE(app.main.requests().empty());
}

TEST_F(WindowTrayTest, WithoutATrayACloseMinimisesWhileWorkRunsAndQuitsOtherwise) {
  app.shown_tray = false;
  AppState& state = ctx.app_state();
  struct Case {
    const char* name;
    std::function<std::function<void()>()> start;  // answers how to stop it
  };
  const Case cases[] = {
      {"a game started by this launcher",
       [&] {
         *state.game_pid->lock() = 4242u;
         return [&] { state.game_pid->lock()->reset(); };
       }},
      {"a sync", [&] {
         state.sync_in_progress->store(true);
         return [&] { state.sync_in_progress->store(false); };
       }},
      {"an operation holding the lock", [&] {
         auto held = std::make_shared<runtime::FifoMutex::Guard>(state.operation_lock->lock());
         return [held] { held->release(); };
       }},
      {"an update installation", [&] {
         updater::update_install_in_progress.store(true);
         return [] { updater::update_install_in_progress.store(false); };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.main.clear();
    const auto stop = c.start();
    EXPECT_TRUE(launcher_busy(ctx));
    EXPECT_TRUE(on_main_window_event(app, app.main, WindowEventKind::CloseRequested));
    EXPECT_EQ(app.main.requests(), Requests{"minimize"});
    EXPECT_TRUE(app.exit_requests.empty());
    stop();
  }

  // Nothing runs: the close ends the launcher as "Quitter" does; the lock taken by the check was given back.
  app.main.clear();
  ctx.presence().state.lock()->activity = presence::InGame{123};
  EXPECT_FALSE(launcher_busy(ctx));
  EXPECT_TRUE(on_main_window_event(app, app.main, WindowEventKind::CloseRequested));
  EXPECT_TRUE(app.main.requests().empty());
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
  EXPECT_TRUE(std::holds_alternative<presence::Cleared>(ctx.presence().state.lock()->activity));
  EXPECT_TRUE(state.operation_lock->try_lock().has_value());
}

TEST_F(WindowTrayTest, ASecondStartRevealsTheWindow) {
  on_second_instance(app, {"ombrel-vale-launcher", "--ignored"}, "/somewhere");
  EXPECT_EQ(app.main.requests(), kRevealed);
}

TEST_F(WindowTrayTest, OnlyALeftClickGoingUpRevealsFromTheIcon) {
  using K = TrayIconEvent::Kind;
  struct Case {
    TrayIconEvent event;
    bool reveals;
  };
  const Case cases[] = {
      {{K::Click, MouseButton::Left, ButtonState::Up}, true},
      {{K::Click, MouseButton::Left, ButtonState::Down}, false},
      {{K::Click, MouseButton::Right, ButtonState::Up}, false},
      {{K::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{K::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{K::Enter, MouseButton::Left, ButtonState::Up}, false},
      {{K::Move, MouseButton::Left, ButtonState::Up}, false},
      {{K::Leave, MouseButton::Left, ButtonState::Up}, false},
  };
  for (const Case& c : cases) {
    app.main.clear();
    on_tray_icon_event(app, c.event);
    EXPECT_EQ(app.main.requests(), c.reveals ? kRevealed : Requests{}) << static_cast<int>(c.event.kind);
  }
}

TEST_F(WindowTrayTest, MenuShowRevealsAndUnknownIdsDoNothing) {
  on_tray_menu_event(app, "show");
  EXPECT_EQ(app.main.requests(), kRevealed);
  app.main.clear();
  for (const char* id : {"Show", "quit ", "", "other"}) on_tray_menu_event(app, id);
  EXPECT_TRUE(app.main.requests().empty());
  EXPECT_TRUE(app.exit_requests.empty());
}

TEST_F(WindowTrayTest, QuitClearsThePresenceThenExitsWithZero) {
  ctx.presence().state.lock()->activity = presence::InGame{123};
  const std::uint64_t before = ctx.presence().state.lock()->generation;

  on_tray_menu_event(app, "quit");
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
  auto state = ctx.presence().state.lock();
  EXPECT_TRUE(std::holds_alternative<presence::Cleared>(state->activity));
  EXPECT_GT(state->generation, before);
}

TEST_F(WindowTrayTest, QuitEndsTheProcessAtOnceWhenTheLoopCannotBeReached) {
  app.exit_fails = true;
  try {
    on_tray_menu_event(app, "quit");
    FAIL() << "exit_now was not called";
  } catch (const test::ExitedNow& e) {
    EXPECT_EQ(e.code, 0);
  }
}

TEST_F(WindowTrayTest, TheTrayHasItsIdTooltipAndTwoEntriesInOrder) {
  const std::uint8_t pixels[16] = {};
  app.icon = TrayIcon{pixels, 2, 2};
  auto built = create_main_tray(app);
  ASSERT_TRUE(built);
  EXPECT_TRUE(*built);
  ASSERT_EQ(app.menu.size(), 2u);
  EXPECT_EQ(app.menu[0].id, "show");
  EXPECT_EQ(app.menu[0].text, "Afficher");
  EXPECT_EQ(app.menu[1].id, "quit");
  EXPECT_EQ(app.menu[1].text, "Quitter");
  EXPECT_EQ(app.tray.id, "main-tray");
  EXPECT_EQ(app.tray.tooltip, "Ombrel Vale Launcher");
  EXPECT_FALSE(app.tray.menu_on_left_click);
  ASSERT_TRUE(app.tray.icon);
  EXPECT_EQ(app.tray.icon->rgba.data(), pixels);

  // The handlers it carries are the callbacks above.
  app.tray.on_icon_event(TrayIconEvent{TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_EQ(app.main.requests(), kRevealed);
  app.tray.on_menu_event("quit");
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
}

TEST_F(WindowTrayTest, AMenuFailureFailsTheTrayAndAnIconFailureIsReportedApart) {
  app.menu_error = "no menu";
  auto no_menu = create_main_tray(app);
  ASSERT_FALSE(no_menu);
  EXPECT_EQ(no_menu.error().text(), "no menu");
  EXPECT_FALSE(app.tray_built);

  app.menu_error.clear();
  app.tray_error = "no host";
  auto no_icon = create_main_tray(app);
  ASSERT_TRUE(no_icon);
  ASSERT_FALSE(*no_icon);
  EXPECT_EQ(no_icon->error().text(), "no host");
}

}  // namespace
}  // namespace ov
