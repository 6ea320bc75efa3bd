// A stand-in for the desktop shell: records every window request and tray build, fails on demand.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/shell_api.hpp"

namespace ov::test {

// Requests may arrive on another thread, so the list is guarded and wait_for() lets a test block
// until enough have come in.
class FakeWindow final : public ShellWindow {
 public:
  Status show() override { return record("show"); }
  Status hide() override { return record("hide"); }
  Status unminimize() override { return record("unminimize"); }
  Status set_focus() override { return record("set_focus"); }
  Status minimize() override { return record("minimize"); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until `count` requests have arrived; false after the timeout.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    // Counts from the last clear(), not from the start, and extra requests also satisfy the wait.
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }
  std::string failing;  // the request that fails

 private:
  // The name is stored and waiters are woken before the failure is decided, so a failed request
  // still shows up in requests(). `failing` is read outside the lock and should be set before
  // requests start; empty matches none of them.
  Status record(const char* name) {
    {
      std::lock_guard lock(mutex_);
      requests_.emplace_back(name);
    }
    arrived_.notify_all();
    if (failing == name) return fail("window gone");
    return {};
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> requests_;
};

// Thrown by exit_now, which must not return.
struct ExitedNow : std::runtime_error {
  explicit ExitedNow(int c) : std::runtime_error("exit_now"), code(c) {}
  int code;
};

// Calls record what they were given in public members, and tests set the other members beforehand
// to choose answers and failures.
class FakeApp final : public AppHandle {
 public:
  explicit FakeApp(Context& ctx) : ctx_(ctx) {}

  Context& context() override { return ctx_; }
  // A null window stands for both an unknown label and a closed main window, which has_window set
  // to false simulates.
  ShellWindow* window(std::string_view label) override {
    return has_window && label == kMainWindowLabel ? &main : nullptr;
  }
  std::optional<TrayIcon> default_window_icon() override { return icon; }
  Status create_tray_menu(std::span<const TrayMenuItem> items) override {
    // The items are kept before the error is returned, so a test can inspect a menu whose creation
    // failed.
    menu.assign(items.begin(), items.end());
    if (!menu_error.empty()) return fail(menu_error);
    return {};
  }
  Status build_tray(TraySpec s) override {
    tray = std::move(s);
    // Means that a build was attempted: it is set even when tray_error makes the call fail.
    tray_built = true;
    if (!tray_error.empty()) return fail(tray_error);
    return {};
  }
  bool tray_shown() override { return shown_tray; }
  Status request_exit(int code) override {
    exit_requests.push_back(code);
    if (exit_fails) return fail("loop gone");
    return {};
  }
  [[noreturn]] void exit_now(int code) override { throw ExitedNow(code); }

  FakeWindow main;
  bool has_window = true;
  std::optional<TrayIcon> icon;
  std::vector<TrayMenuItem> menu;
  std::string menu_error;
  TraySpec tray;
  bool tray_built = false;
  bool shown_tray = true;
  std::string tray_error;
  std::vector<int> exit_requests;
  bool exit_fails = false;

 private:
  // Held by reference, so the context must outlive this object.
  Context& ctx_;
};

}  // namespace ov::test
