#include "startup/lib.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "app/log_setup.hpp"
#include "app/server_configuration.hpp"
#include "commands/dispatcher.hpp"
#include "java_runtime/vendor_settings.hpp"
#include "platform/http/test_routing.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "startup/http_settings.hpp"
#include "startup/setup.hpp"
#include "startup/window_tray.hpp"
#include "support/discord_presence.hpp"

namespace ov {

namespace {

constexpr int kStartFailed = 101;
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

int start_failed(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return kStartFailed;
}

struct ContextJob {
  DesktopShell* shell;
  std::optional<Status> result;
};

void* build_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = job->shell->build_context();
  } catch (const std::exception& e) {
    job->result = fail(e.what());
  } catch (...) {
    job->result = fail("unknown exception");
  }
  return nullptr;
}

// The generated configuration is built on a thread with a large stack, as deep initialisers need one.
std::optional<int> build_context_on_large_stack(DesktopShell& shell) {
  ContextJob job{&shell, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return start_failed("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    if (job.result) log::error(log::kRoot, "generated context: {}", job.result->error().text());
    return start_failed("the generated application context failed during its creation");
  }
  return std::nullopt;
}

#ifdef OV_TEST_PROFILE
// Test builds started beside a stand-in reach the maker's and the vendors' test names through it.
void route_to_stand_in(const BuildSettings& settings) {
  std::vector<std::string> hosts(settings.trusted_hosts.begin(), settings.trusted_hosts.end());
  const auto& java = java_runtime::java_vendor_settings();
  for (const std::string& base : {java.adoptium_api_base, java.azul_api_base}) {
    hosts.push_back(base.substr(base.find("://") + 3));
  }
  hosts.push_back(java.azul_download_host);
  if (http::testing::route_from_environment(std::move(hosts))) {
    log::info(log::kRoot, "test build: outside requests go to the stand-in of OV_TEST_STAND_IN");
  }
}
#endif

// The settings whose placeholders are looked for; a test build can be shown the production ones.
const BuildSettings& server_settings(const BuildSettings& settings) {
#ifdef OV_TEST_PROFILE
  if (std::getenv("OV_TEST_PRODUCTION_SERVER_SETTINGS") != nullptr) return production_build_settings();
#endif
  return settings;
}

// Logged at start and handed to the page, which says so on its sign-in screen.
std::optional<UnconfiguredBuild> find_unconfigured_build(const BuildSettings& settings) {
  const BuildSettings& checked = server_settings(settings);
  std::vector<SettingPlaceholder> found = server_placeholders(checked);
  if (found.empty()) return std::nullopt;
  log::warn(log::kRoot, "{}", unconfigured_log_text(checked, found));
  return UnconfiguredBuild{settings_file_name(checked), std::move(found)};
}

}  // namespace

int run(DesktopShell& shell) {
  // A closed pipe is an error to handle where it happens, never a reason for the process to die.
  std::signal(SIGPIPE, SIG_IGN);
  const BuildSettings& settings = build_settings();
  start_logging(settings);
  configure_http(settings);
#ifdef OV_TEST_PROFILE
  route_to_stand_in(settings);
#endif

  // The managed state lives until the process ends: worker threads may still reach it while it exits.
  Context& ctx = *new Context(settings);

  // The shell's parts in their order: single instance, managed state (ctx), command dispatch, instance lock
  // and setup hook, window events. The shell's key/value store is left out: the page keeps its state in the
  // local store.
  ShellAssembly assembly;
  assembly.on_second_instance = on_second_instance;
  assembly.invoke_handler = [](Context& c, commands::Invocation invocation) {
    return commands::invoke_handler(c, std::move(invocation));
  };
  assembly.claim_instance = [](Context& c) { return claim_instance(c); };
  assembly.setup = [](AppHandle& app) { return setup_app(app); };
  assembly.on_window_event = on_main_window_event;
  assembly.unconfigured_build = find_unconfigured_build(settings);

  if (auto failed = build_context_on_large_stack(shell)) return *failed;

  auto built = shell.build(ctx, std::move(assembly));
  if (!built) {
    const int code = start_failed("error while building the application: " + built.error().text());
    // Started from a menu, the player sees no standard error.
    shell.show_start_failure(built.error().text());
    return code;
  }
  if (*built == BuildOutcome::HandedOver) return 0;

  const int code = shell.run_event_loop();
  // The loop has ended: the application is exiting.
  presence_shutdown(ctx.presence());
  return code;
}

}  // namespace ov
