/*
 * Holds what the commands share and passes events, main-thread work and restarts to hooks plugged
 * in later. One mutex guards the hooks; a call copies its hook under the mutex and invokes the
 * copy after releasing it. A hook may therefore call back into the context, and replacing it does
 * not destroy one still in use.
 */
#include "app/context.hpp"

#include <exception>

#include "app/app_dirs.hpp"

namespace ov {

Context::Context(const BuildSettings& settings) : Context(settings, Options{}) {}

// Members initialise in declaration order, so options_ is already filled when the clock and the
// pool size are read from it.
Context::Context(const BuildSettings& settings, Options options)
    : settings_(settings),
      options_(std::move(options)),
      presence_(std::make_shared<DiscordPresence>()),
      launch_gate_(std::make_shared<LaunchGateState>()),
      clock_(options_.clock ? options_.clock : &runtime::steady_clock()),
      blocking_(runtime::make_blocking_pool(options_.blocking_threads)),
      presence_worker_(std::make_unique<runtime::WorkerPool>("ov-presence", 1, std::chrono::seconds(30))),
      tasks_(runtime::make_task_pool()) {}

// Runs before any member is destroyed, so a thread still holding the lifeline finds the context
// whole.
Context::~Context() { lifeline_->cut(); }

std::optional<std::filesystem::path> Context::user_data_dir() const {
  if (options_.data_dir) return options_.data_dir;
  // Qualified because the bare name would find this method and recurse without end.
  return ov::user_data_dir();
}

Result<std::filesystem::path> Context::app_data_dir() const {
  auto base = user_data_dir();
  if (!base) return fail("unknown path");
  // A data_dir of "/tmp/t" and the identifier "a.b" give "/tmp/t/a.b"; nothing is created here.
  return *base / settings_.identifier;
}

void Context::set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(hooks_mutex_);
  sink_ = std::move(sink);
}

std::shared_ptr<EventSink> Context::event_sink() const {
  std::lock_guard lock(hooks_mutex_);
  return sink_;
}

Status Context::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  if (auto sink = event_sink()) return sink->emit(event, payload);
  return {};
}

Status Context::emit_to(std::string_view window, std::string_view event,
                        const nlohmann::ordered_json& payload) const {
  if (auto sink = event_sink()) return sink->emit_to(window, event, payload);
  return {};
}

void Context::set_main_thread_poster(std::shared_ptr<MainThreadPoster> poster) {
  std::lock_guard lock(hooks_mutex_);
  poster_ = std::move(poster);
}

void Context::post_to_main(std::function<void()> fn) const {
  std::shared_ptr<MainThreadPoster> poster;
  {
    std::lock_guard lock(hooks_mutex_);
    poster = poster_;
  }
  if (poster) {
    poster->post(std::move(fn));
  } else {
    // Finishes before post_to_main returns, so an exception from it reaches the caller.
    fn();
  }
}

void Context::set_window_host(std::shared_ptr<WindowHost> host) {
  std::lock_guard lock(hooks_mutex_);
  window_host_ = std::move(host);
}

std::shared_ptr<WindowHost> Context::window_host() const {
  std::lock_guard lock(hooks_mutex_);
  return window_host_;
}

void Context::set_restart_hook(RestartHook hook) {
  std::lock_guard lock(hooks_mutex_);
  restart_hook_ = std::move(hook);
}

void Context::restart(const std::filesystem::path& executable) const {
  RestartHook hook;
  {
    std::lock_guard lock(hooks_mutex_);
    hook = restart_hook_;
  }
  // Calling an empty std::function throws, hence the test. A hook that throws leaves here without
  // reaching the terminate.
  if (hook) hook(executable);
  std::terminate();
}

}  // namespace ov
