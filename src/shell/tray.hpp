// The tray icon through an appindicator library loaded at run time, with its GTK menu.
#pragma once

#include <gtk/gtk.h>

#include <span>
#include <string>
#include <vector>

#include "app/shell_api.hpp"
#include "platform/error.hpp"

namespace ov::shell {

// Appindicator hosts report no clicks on the icon itself: only the menu reaches the launcher, so the icon
// handler carried by the tray description is kept but never called from here.
class Tray {
 public:
  Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  Status create_menu(std::span<const TrayMenuItem> items);
  // Loads the library found by the probe and builds the indicator around the menu.
  Status build(TraySpec spec, const std::string& icon_dir);

  bool built() const { return indicator_ != nullptr; }
  // Built, and a panel or system tray of the desktop shows it; asks the desktop each time.
  bool shown() const;
  // What a chosen menu entry does; also reached by the test hook.
  void activate(std::string_view id) const;

 private:
  static void on_item(GtkMenuItem* item, gpointer self);

  GtkWidget* menu_ = nullptr;
  void* indicator_ = nullptr;
  TraySpec spec_;
};

}  // namespace ov::shell
