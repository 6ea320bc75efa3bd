// The application handle that every command receives: settings, managed state, directories, runtime, events.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/build_settings.hpp"
#include "app/presence_state.hpp"
#include "platform/error.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/lifeline.hpp"
#include "platform/runtime/worker_pool.hpp"

namespace ov {

// Where the core's events go: the page, once the shell has plugged itself in. Payloads keep their member
// order; an emission answers whether it could be handed on.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Status emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual Status emit_to(std::string_view window, std::string_view event,
                         const nlohmann::ordered_json& payload) = 0;
};

// Runs a function on the main thread, where the shell lives.
class MainThreadPoster {
 public:
  virtual ~MainThreadPoster() = default;
  virtual void post(std::function<void()> fn) = 0;
};

class ShellWindow;

// The shell's windows as the core reaches them; main thread only.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Nothing when no window has that label.
  virtual ShellWindow* window(std::string_view label) = 0;
};

class Context {
 public:
  struct Options {
    // Set only by tests: the per-user data directory to use instead of the environment's.
    std::optional<std::filesystem::path> data_dir;
    runtime::Clock* clock = nullptr;
    std::size_t blocking_threads = 8;
  };

  explicit Context(const BuildSettings& settings);
  Context(const BuildSettings& settings, Options options);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const BuildSettings& settings() const { return settings_; }
  AppState& app_state() { return app_state_; }
  const AppState& app_state() const { return app_state_; }
  DiscordPresence& presence() const { return *presence_; }
  // A reference of its own for a worker that may outlive the request.
  std::shared_ptr<DiscordPresence> presence_handle() const { return presence_; }
  LaunchGateState& launch_gate() const { return *launch_gate_; }

  // The per-user data directory, and the app data directory in it; "unknown path" when there is none.
  std::optional<std::filesystem::path> user_data_dir() const;
  Result<std::filesystem::path> app_data_dir() const;

  runtime::WorkerPool& tasks() const { return *tasks_; }
  runtime::WorkerPool& blocking() const { return *blocking_; }
  // Presence exchanges with Discord, one at a time, away from the shared pools.
  runtime::WorkerPool& presence_worker() const { return *presence_worker_; }
  runtime::Clock& clock() const { return *clock_; }

  void set_event_sink(std::shared_ptr<EventSink> sink);
  std::shared_ptr<EventSink> event_sink() const;
  // Without a sink, an emission goes nowhere and succeeds.
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) const;
  Status emit_to(std::string_view window, std::string_view event, const nlohmann::ordered_json& payload) const;

  void set_main_thread_poster(std::shared_ptr<MainThreadPoster> poster);
  // Without a shell, posted functions run at once on the calling thread.
  void post_to_main(std::function<void()> fn) const;

  void set_window_host(std::shared_ptr<WindowHost> host);
  // Nothing before the shell has plugged its windows in.
  std::shared_ptr<WindowHost> window_host() const;

  // Held by detached threads (game watchers) while they use the context; its end waits for those holds.
  std::shared_ptr<runtime::Lifeline> lifeline() const { return lifeline_; }

  // Ends this process and starts the launcher again from `executable`. The shell plugs the hook in; it never
  // returns (a test's hook throws). Without a hook, or if it returns, the process is terminated.
  using RestartHook = std::function<void(const std::filesystem::path& executable)>;
  void set_restart_hook(RestartHook hook);
  [[noreturn]] void restart(const std::filesystem::path& executable) const;

 private:
  const BuildSettings& settings_;
  Options options_;
  AppState app_state_;
  std::shared_ptr<DiscordPresence> presence_;
  std::shared_ptr<LaunchGateState> launch_gate_;
  runtime::Clock* clock_;
  // The task pool ends first: a finishing task may still hand work to the blocking pool or the presence thread.
  std::unique_ptr<runtime::WorkerPool> blocking_;
  std::unique_ptr<runtime::WorkerPool> presence_worker_;
  std::unique_ptr<runtime::WorkerPool> tasks_;
  mutable std::mutex hooks_mutex_;
  std::shared_ptr<EventSink> sink_;
  std::shared_ptr<MainThreadPoster> poster_;
  std::shared_ptr<WindowHost> window_host_;
  std::shared_ptr<runtime::Lifeline> lifeline_ = std::make_shared<runtime::Lifeline>();
  RestartHook restart_hook_;
};

}  // namespace ov
