/*
 * Prepares a launcher copy in two steps. claim_instance creates the app data directory and parks
 * its lock in the shared AppState; setup_app later makes the subfolders, preloads the store,
 * refreshes the install marker, schedules the window and adds the tray. An error returned from
 * either step ends start-up, while a missing tray library or a failed icon is only logged.
 */
#include "startup/setup.hpp"

#include <cstring>
#include <system_error>
#include <thread>

#include "app/app_dirs.hpp"
#include "app/context.hpp"
#include "launch/game_session.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "startup/window_tray.hpp"
#include "store/local_store.hpp"
#include "updater/install.hpp"

namespace ov {

namespace {

constexpr std::array<std::string_view, 5> kAppSubfolders = {kCacheFolder, kModpacksFolder, kJavaFolder,
                                                            kLogsFolder, kProfilesFolder};

// A detached thread does the waiting, so the main thread can go on to the event loop. The window
// is looked up only after the delay, on the main thread, and one that is gone by then is skipped.
Status start_delayed_show(AppHandle& app, std::chrono::milliseconds delay) {
  Context* ctx = &app.context();
  AppHandle* handle = &app;
  try {
    std::thread([ctx, handle, delay] {
      // sleep_for resumes after an interrupted sleep for the time that remains.
      std::this_thread::sleep_for(delay);
      ctx->post_to_main([handle] {
        if (ShellWindow* window = handle->window(kMainWindowLabel)) (void)window->show();
      });
    }).detach();
  } catch (const std::system_error& e) {
    return fail("failed to spawn thread: " + std::string(e.what()));
  }
  return {};
}

}  // namespace

std::string tray_disabled_text() {
  std::string names;
  for (std::string_view name : kTrayLibraryNames) {
    if (!names.empty()) names += " / ";
    names += name;
  }
  return "tray icon disabled: no appindicator library on this host (" + names + ")";
}

Status setup_app(AppHandle& app) {
  return setup_app(app, SetupHost{});
}

Status claim_instance(Context& ctx, const LockHost& host) {
  auto dir = ctx.app_data_dir();
  if (!dir) return fail("app_data_dir unavailable");
  // take_instance_lock is given this directory, so it has to exist first.
  if (!fs::create_dir_all(*dir)) return fail("mkdir " + fs::path_to_lossy(*dir));

  // Held open until the process ends.
  auto lock = take_instance_lock(*dir, host);
  if (!lock) return fail(lock.error().text());
  *ctx.app_state().instance_lock->lock() = std::move(*lock);
  return {};
}

Status setup_app(AppHandle& app, const SetupHost& host) {
  Context& ctx = app.context();

  // 4: the folders.
  auto again = ctx.app_data_dir();
  if (!again) return fail("app_data_dir unavailable: " + again.error().text());
  for (std::string_view name : kAppSubfolders) {
    if (auto made = fs::create_dir_all(*again / name); !made) return fail(made.error().text());
  }

  // 5-7: failures here are logged by their owners or ignored.
  preload_local_store(ctx);
  (void)launch::game_session_active(ctx);
  if (host.refresh_install_marker) {
    host.refresh_install_marker(ctx);
  } else {
    // ctx is captured by reference and must outlive the pool task; run() never frees it.
    ctx.blocking().spawn([&ctx] { refresh_install_marker(ctx); });
  }

  // 8: the window shows itself after the delay, whatever the page does.
  if (app.window(kMainWindowLabel) != nullptr) OV_TRY_VOID(start_delayed_show(app, host.show_delay));

  // 9: the tray, when the host has a tray library.
  if (!appindicator_available(host.tray)) {
    log::warn(log::kRoot, "{}", tray_disabled_text());
  } else {
    // The result has two layers: an outer error ends the set-up, while a failed inner status
    // leaves the launcher running without a tray.
    auto tray = create_main_tray(app);
    if (!tray) return fail(tray.error().text());
    if (!*tray) log::warn(log::kRoot, "tray icon unavailable: {}", tray->error().text());
  }
  return {};
}

}  // namespace ov
