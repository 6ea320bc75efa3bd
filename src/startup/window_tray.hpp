// The window "main" and the tray: closing hides to a shown tray, or else minimises while work runs and quits
// when nothing does; a second start, "Afficher" and a tray click bring the window back, "Quitter" ends the
// program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/shell_api.hpp"
#include "platform/error.hpp"

namespace ov {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Ombrel Vale Launcher";
inline constexpr std::string_view kTrayShowId = "show";
inline constexpr std::string_view kTrayQuitId = "quit";

// reveal_window for "main".
void reveal_main_window(AppHandle& app);

// A game, a sync, a check, a launch or an update installation runs or waits.
bool launcher_busy(Context& ctx);

// Shuts the presence down and exits with 0, at once when the loop cannot be asked.
void quit_launcher(AppHandle& app);

// True when the event must be stopped: a close request, after which the window is hidden when the tray is
// shown, minimised while the launcher is busy, and the launcher quits otherwise.
bool on_main_window_event(AppHandle& app, ShellWindow& window, WindowEventKind kind);

// The second start's arguments and working directory are ignored.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// Only a click of the left button going up reveals the window.
void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

// "show" reveals the window; "quit" shuts the presence down and exits with 0; other ids do nothing.
void on_tray_menu_event(AppHandle& app, std::string_view id);

// Fails when an entry or the menu cannot be made; otherwise the inner status says whether the icon itself was
// built (the caller logs that failure and goes on).
Result<Status> create_main_tray(AppHandle& app);

}  // namespace ov
