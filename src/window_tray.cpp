/*
 * Keeps the application reachable from the tray while its main window is hidden. A close request
 * hides the window, and a second launch, a left click on the icon or the show entry brings it back
 * through reveal_window, which ignores a null window. create_main_tray creates the menu, then
 * builds the tray with callbacks that lead to the handlers here. The quit entry shuts the presence
 * down before asking for the exit.
 */
#include "window_tray.hpp"

#include <array>

#include "context.hpp"
#include "discord_presence.hpp"
#include "platform/log/log.hpp"

namespace ov {

void reveal_window(ShellWindow* window) {
  if (window == nullptr) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void reveal_main_window(AppHandle& app) { reveal_window(app.window(kMainWindowLabel)); }

bool on_main_window_event(AppHandle&, ShellWindow& window, WindowEventKind kind) {
  if (kind != WindowEventKind::CloseRequested) return false;
  (void)window.hide();
  return true;
}

void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
  reveal_main_window(app);
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  // Reacting only to the release keeps the press of the same click from revealing the window too.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up) {
    reveal_main_window(app);
  }
}

void on_tray_menu_event(AppHandle& app, std::string_view id) {
  if (id == kTrayShowId) {
    reveal_main_window(app);
  } else if (id == kTrayQuitId) {
    presence_shutdown(app.context().presence());
    // If the event loop does not take the request, the application exits directly, so quitting
    // still works.
    if (auto sent = app.request_exit(0); !sent) {
      log::error(log::kRoot, "failed to exit the event loop: {}", sent.error().text());
      app.exit_now(0);
    }
  }
}

Result<Status> create_main_tray(AppHandle& app) {
  const std::array<TrayMenuItem, 2> items = {TrayMenuItem{std::string(kTrayShowId), "Afficher"},
                                             TrayMenuItem{std::string(kTrayQuitId), "Quitter"}};
  OV_TRY_VOID(app.create_tray_menu(items));
  TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = kTrayTooltip;
  spec.menu_on_left_click = false;
  spec.icon = app.default_window_icon();
  // Both callbacks hold `app` by reference, so it must outlive the tray.
  spec.on_menu_event = [&app](std::string_view item) { on_tray_menu_event(app, item); };
  spec.on_icon_event = [&app](const TrayIconEvent& event) { on_tray_icon_event(app, event); };
  return app.build_tray(std::move(spec));
}

}  // namespace ov
