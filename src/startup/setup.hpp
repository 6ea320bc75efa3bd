// The setup hook: one copy per app data directory, the folders, the store preload, stale game lock, install
// marker, the delayed show of "main" and the tray.
#pragma once

#include <chrono>
#include <functional>

#include "app/instance_lock.hpp"
#include "app/shell_api.hpp"
#include "platform/error.hpp"
#include "updater/linux_install.hpp"

namespace ov {

inline constexpr std::chrono::milliseconds kShowMainDelay{4000};

// The host as the hook sees it; tests replace parts.
struct SetupHost {
  TraySearch tray = TraySearch::host();
  std::chrono::milliseconds show_delay = kShowMainDelay;
  // Moves an older marker and rewrites the install marker; by default on the blocking pool, since it may
  // query the package databases.
  std::function<void(Context&)> refresh_install_marker;
};

// The app data directory and the instance lock, held in AppState until the process ends. The shell takes it
// before it makes the window and the web view, so a refused copy shows nothing else and loads no page.
Status claim_instance(Context& ctx, const LockHost& host = LockHost::system());

// The rest of the hook, once the window exists, on the main thread before the event loop runs. The error text
// is the outermost message only.
Status setup_app(AppHandle& app, const SetupHost& host);
Status setup_app(AppHandle& app);

// "tray icon disabled: no appindicator library on this host (<the four names joined by " / ">)"
std::string tray_disabled_text();

}  // namespace ov
