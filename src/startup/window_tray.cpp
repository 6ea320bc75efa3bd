/*
 * Decides what becomes of the main window and when the launcher quits. Tray and second-start
 * events end in reveal_main_window or quit_launcher. A close request asks for the tray first and
 * for running work second, through the state shared in AppState, to choose between hiding,
 * minimising and quitting.
 */
#include "startup/window_tray.hpp"

#include <array>

#include "app/context.hpp"
#include "launch/game_session.hpp"
#include "platform/log/log.hpp"
#include "support/discord_presence.hpp"
#include "updater/install_update.hpp"

namespace ov {

void reveal_main_window(AppHandle& app) { reveal_window(app.window(kMainWindowLabel)); }

bool launcher_busy(Context& ctx) {
  const AppState& state = ctx.app_state();
  if (state.game_pid->lock()->has_value()) return true;
  if (state.sync_in_progress->load() || updater::update_install_in_progress.load()) return true;
  // A sync, check or launch holds the lock, or waits for it.
  if (!state.operation_lock->try_lock()) return true;
  // A session check that yields no value counts as no game, so it does not keep the launcher from
  // quitting.
  return launch::game_session_active(ctx).value_or(false);
}

// The presence goes first, so both ways out have it done; when the loop ends normally, run() calls
// presence_shutdown once more.
void quit_launcher(AppHandle& app) {
  presence_shutdown(app.context().presence());
  if (auto sent = app.request_exit(0); !sent) {
    log::error(log::kRoot, "failed to exit the event loop: {}", sent.error().text());
    app.exit_now(0);
  }
}

bool on_main_window_event(AppHandle& app, ShellWindow& window, WindowEventKind kind) {
  if (kind != WindowEventKind::CloseRequested) return false;
  if (app.tray_shown()) {
    (void)window.hide();
  } else if (launcher_busy(app.context())) {
    // Hidden without a tray, the window could not come back; minimised, the desktop shows it.
    log::info(log::kRoot, "window closed without a tray while work runs: minimised");
    (void)window.minimize();
  } else {
    log::info(log::kRoot, "window closed without a tray and nothing runs: quitting");
    quit_launcher(app);
  }
  // The event is stopped even when quitting, as the exit goes through quit_launcher and not
  // through the closing window.
  return true;
}

void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
  reveal_main_window(app);
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up) {
    reveal_main_window(app);
  }
}

void on_tray_menu_event(AppHandle& app, std::string_view id) {
  if (id == kTrayShowId) {
    reveal_main_window(app);
  } else if (id == kTrayQuitId) {
    quit_launcher(app);
  }
}

Result<Status> create_main_tray(AppHandle& app) {
  const std::array<TrayMenuItem, 2> items = {TrayMenuItem{std::string(kTrayShowId), "Afficher"},
                                             TrayMenuItem{std::string(kTrayQuitId), "Quitter"}};
  // The menu comes first because the indicator is built around it; a failure here is the outer
  // error.
  OV_TRY_VOID(app.create_tray_menu(items));
  TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = kTrayTooltip;
  spec.menu_on_left_click = false;
  spec.icon = app.default_window_icon();
  spec.on_menu_event = [&app](std::string_view item) { on_tray_menu_event(app, item); };
  spec.on_icon_event = [&app](const TrayIconEvent& event) { on_tray_icon_event(app, event); };
  // The icon's own status travels as the value, so its failure is not an outer error.
  return app.build_tray(std::move(spec));
}

}  // namespace ov
