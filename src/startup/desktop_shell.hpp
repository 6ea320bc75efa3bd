// What run() hands the desktop shell at start-up, and what it asks of the shell in return.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/server_configuration.hpp"
#include "app/shell_api.hpp"
#include "commands/dispatcher.hpp"
#include "platform/error.hpp"

namespace ov {

class Context;

// A build whose settings still hold placeholders: the file to fill in and what is missing.
struct UnconfiguredBuild {
  std::string settings_file;
  std::vector<SettingPlaceholder> placeholders;
};

// The parts run() hands to the shell, in the order they are registered.
struct ShellAssembly {
  std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>
      on_second_instance;
  std::function<bool(Context&, commands::Invocation)> invoke_handler;
  // Runs once no running copy took the hand-over, before the window and the web view exist.
  std::function<Status(Context&)> claim_instance;
  std::function<Status(AppHandle&)> setup;
  // True when the event must not go on (a close request that hides, minimises or quits instead).
  std::function<bool(AppHandle&, ShellWindow&, WindowEventKind)> on_window_event;
  // Set when the build cannot reach a server; the page reads it before its own scripts run.
  std::optional<UnconfiguredBuild> unconfigured_build;
};

enum class BuildOutcome { Primary, HandedOver };

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Builds what the shell needs from the generated configuration; run() calls it on a thread of its own.
  virtual Status build_context() = 0;
  // Single instance first (a running copy in the same session takes the hand-over), then the instance claim,
  // then the window "main", then the setup hook. An error ends start-up.
  virtual Result<BuildOutcome> build(Context& ctx, ShellAssembly assembly) = 0;
  // Runs the event loop until the application exits; answers the loop's exit code.
  virtual int run_event_loop() = 0;
  // Tells the player why start-up ended, in a dialog when a display is open; returns once it is closed.
  virtual void show_start_failure(const std::string& text) { (void)text; }
};

}  // namespace ov
