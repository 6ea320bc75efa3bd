// What the core asks of the desktop shell: its windows, the tray and the exit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov {

class Context;

inline constexpr std::string_view kMainWindowLabel = "main";

// One window of the shell. Every request can fail, for example when the window is gone; main thread only.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status minimize() = 0;
};

// Show, unminimize, then focus the window; each failure is ignored and the next request still made. Nothing
// for no window.
inline void reveal_window(ShellWindow* window) {
  if (window == nullptr) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

enum class WindowEventKind { CloseRequested, Other };

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;  // meaningful for Click only
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayIcon {
  std::span<const std::uint8_t> rgba;  // rows top to bottom
  int width = 0;
  int height = 0;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  bool menu_on_left_click = false;
  std::optional<TrayIcon> icon;
  std::function<void(std::string_view item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// The application as the core's callbacks see it. Main thread only, except context().
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual Context& context() = 0;
  // Nothing when no window has that label.
  virtual ShellWindow* window(std::string_view label) = 0;
  virtual std::optional<TrayIcon> default_window_icon() = 0;
  // Makes the entries and the menu holding them, in order; the shell's error text on failure.
  virtual Status create_tray_menu(std::span<const TrayMenuItem> items) = 0;
  // Builds the tray icon around the menu made last and keeps it for the life of the process.
  virtual Status build_tray(TraySpec spec) = 0;
  // Whether the tray icon is shown to the player now: built, and a tray host on the desktop shows it.
  virtual bool tray_shown() = 0;
  // Asks the event loop to end with this code; fails when the request cannot reach the loop.
  virtual Status request_exit(int code) = 0;
  // Runs the shell's clean-up and ends the process with this code at once.
  [[noreturn]] virtual void exit_now(int code) = 0;
};

}  // namespace ov
