#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_config.hpp"
#include "app/context.hpp"
#include "app/instance_lock.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/glib_log.hpp"
#include "shell/invoke_route.hpp"
#include "shell/main_window.hpp"
#include "shell/relauncher.hpp"
#include "shell/test_network.hpp"
#include "shell/tray.hpp"
#include "startup/window_tray.hpp"

namespace ov::shell {

namespace {

const std::string kGtkShellLog = log::module_target("shell");

// Memory limit of the web process, in MiB: the releases start at a third and grow stricter at half of it;
// nothing is ever killed. The network process keeps WebKit's defaults: it serves only the page's own requests
// (about 24 MiB of its own memory), far below any limit worth setting, and a limit would add a poll that reads
// its whole /proc/self/smaps every period while the window is idle.
constexpr guint kPageMemoryLimitMib = 256;
// Each poll reads the process's whole /proc/self/smaps (15-20 ms of the web process's main thread on the
// idle home screen): WebKit's own default period, not a third of it.
constexpr double kMemoryPollSeconds = 30.0;
// WebKit appends its version folder to this and cannot create it: not a directory.
constexpr const char* kNoDiskCache = "/dev/null";
// How long the relauncher waits for this process to end before it gives up.
constexpr std::chrono::seconds kRelaunchWait{60};

// Queued on the main loop at default priority, so answers and events are not starved by idle work; always
// later, also when posted from the main thread.
void post_to_main_loop(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

class LoopPoster final : public MainThreadPoster {
 public:
  void post(std::function<void()> fn) override { post_to_main_loop(std::move(fn)); }
};

// The shell's windows for the core; the shell lives until the process ends.
class ShellWindows final : public WindowHost {
 public:
  explicit ShellWindows(AppHandle& app) : app_(app) {}
  ShellWindow* window(std::string_view label) override { return app_.window(label); }

 private:
  AppHandle& app_;
};

// The page reads this before its own scripts run and says on its sign-in screen that no server can be reached.
void add_unconfigured_build_script(WebKitUserContentManager* content, const UnconfiguredBuild& build) {
  nlohmann::ordered_json placeholders = nlohmann::ordered_json::array();
  for (const SettingPlaceholder& p : build.placeholders) {
    placeholders.push_back({{"setting", p.setting}, {"value", p.value}});
  }
  const nlohmann::ordered_json record = {{"settingsFile", build.settings_file}, {"placeholders", placeholders}};
  const std::string source = "window.__OV_UNCONFIGURED_BUILD__ = Object.freeze(" +
                             record.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

class GtkShell final : public DesktopShell, public AppHandle {
 public:
  Status build_context() override;
  Result<BuildOutcome> build(Context& ctx, ShellAssembly assembly) override;
  int run_event_loop() override;
  void show_start_failure(const std::string& text) override;

  Context& context() override { return *ctx_; }
  ShellWindow* window(std::string_view label) override {
    return label == kMainWindowLabel ? window_.get() : nullptr;
  }
  std::optional<TrayIcon> default_window_icon() override;
  Status create_tray_menu(std::span<const TrayMenuItem> items) override { return tray_.create_menu(items); }
  Status build_tray(TraySpec spec) override;
  bool tray_shown() override { return tray_.shown(); }
  Status request_exit(int code) override;
  [[noreturn]] void exit_now(int code) override;

 private:
  static gint on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  WebKitWebContext* make_web_context();
  void add_test_hooks();
  [[noreturn]] void restart_into(const std::filesystem::path& executable);

  Context* ctx_ = nullptr;
  ShellAssembly assembly_;
  GtkApplication* app_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  std::shared_ptr<Bridge> bridge_;
  Tray tray_;
  int exit_code_ = 0;
  bool display_open_ = false;
};

Status GtkShell::build_context() {
  // Everything the generated configuration builds once is built here, off the main thread.
  (void)app_config::package_info();
  const app_config::WindowConfig& window = app_config::main_window();
  (void)app_config::content_security_policy();
  (void)app_config::allowed_set();
  std::string page_path(1, '/');
  page_path += window.url;
  if (app_config::find_asset(page_path) == nullptr) {
    return fail("the page " + std::string(window.url) + " is missing from the embedded assets");
  }
  return {};
}

Result<BuildOutcome> GtkShell::build(Context& ctx, ShellAssembly assembly) {
  route_glib_log();
  ctx_ = &ctx;
  assembly_ = std::move(assembly);

  // The application's start-up initialises GTK and would end the process without a display.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  display_open_ = true;
  app_ =
      gtk_application_new(std::string(app_config::identifier()).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
  add_test_hooks();

  // A copy already running in this desktop session takes the arguments over; this one ends before any window.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "registration failed";
    g_clear_error(&error);
    return fail("single instance: " + text);
  }
  if (g_application_get_is_remote(G_APPLICATION(app_))) {
    std::vector<std::string> args = own_arguments();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    (void)g_application_run(G_APPLICATION(app_), static_cast<int>(args.size()), argv.data());
    return BuildOutcome::HandedOver;
  }
  // A copy running on another session bus holds the lock: refused before any window, page or request.
  if (assembly_.claim_instance) OV_TRY_VOID(assembly_.claim_instance(ctx));
  ctx.set_main_thread_poster(std::make_shared<LoopPoster>());
  ctx.set_restart_hook([this](const std::filesystem::path& executable) { restart_into(executable); });

  WebKitWebContext* web_context = make_web_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (assembly_.unconfigured_build) add_unconfigured_build_script(content, *assembly_.unconfigured_build);
  Bridge::Parts parts;
  parts.ctx = &ctx;
  parts.invoke_handler = assembly_.invoke_handler;
  parts.post = post_to_main_loop;
  bridge_ = std::make_shared<Bridge>(content, std::move(parts));
  ctx.set_event_sink(bridge_);
  ctx.set_window_host(std::make_shared<ShellWindows>(*this));

  bool automation = false;
#ifdef OV_TEST_PROFILE
  automation = true;
  if (std::getenv("OV_TEST_EXIT_AT_FIRST_ANSWER") != nullptr) {
    bridge_->exit_at_first_answer();
    WebKitUserScript* probe = webkit_user_script_new(
        "addEventListener('load',()=>window.__OV_IPC__&&window.__OV_IPC__.invoke('app:version'));",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
  }
#endif

  MainWindow::Parts window_parts;
  window_parts.application = app_;
  window_parts.web_context = web_context;
  window_parts.content_manager = content;
  window_parts.controlled_by_automation = automation;
  window_parts.on_close_request = [this] {
    return assembly_.on_window_event &&
           assembly_.on_window_event(*this, *window_, WindowEventKind::CloseRequested);
  };
  window_ = std::make_unique<MainWindow>(std::move(window_parts));
  g_signal_connect(window_->web_view(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  bridge_->attach(window_.get());
  g_object_unref(content);

  if (assembly_.setup) OV_TRY_VOID(assembly_.setup(*this));
  return BuildOutcome::Primary;
}

WebKitWebContext* GtkShell::make_web_context() {
  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = ctx_->app_data_dir()) {
    const std::string base = (*dir / "webview").string();
    const std::string cache =
        (std::filesystem::path(g_get_user_cache_dir()) / std::string(app_config::identifier()) / "webview")
            .string();
    // The page's answers carry tokens: no HTTP disk cache. Its folder, below a device file, can never be made,
    // so the network session runs without one.
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), "disk-cache-directory", kNoDiskCache, nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
#ifdef OV_TEST_PROFILE
  route_web_view_to_stand_in(data);
#endif
  // One local page needs little memory: its process releases caches well before the desktop runs short.
  WebKitMemoryPressureSettings* page_pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(page_pressure, kPageMemoryLimitMib);
  webkit_memory_pressure_settings_set_poll_interval(page_pressure, kMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", page_pressure, nullptr));
  webkit_memory_pressure_settings_free(page_pressure);
  g_object_unref(data);
  // The memory cache, which the document viewer model turns off, lets each image and module of the page be
  // loaded and decoded once however many elements show it (the crest: 6 MiB a copy).
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  register_asset_scheme(context);
#ifdef OV_TEST_PROFILE
  allow_stand_in_certificate(context);
  // WebKitWebDriver drives the real window of a test build; the session gets "main" as its browsing context.
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     const app_config::PackageInfo& package = app_config::package_info();
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, package.name.c_str());
                     webkit_application_info_set_version(info, static_cast<guint64>(package.version.major),
                                                         static_cast<guint64>(package.version.minor),
                                                         static_cast<guint64>(package.version.patch));
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(
                         session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) -> WebKitWebView* {
                           auto* s = static_cast<GtkShell*>(shell);
                           return s->window_ ? s->window_->web_view() : nullptr;
                         }),
                         self);
                   }),
                   this);
#endif
  return context;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_own_page(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        log::warn(kGtkShellLog, "navigation refused: {}", uri != nullptr ? uri : "");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gint GtkShell::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self) {
  // The primary's own start comes through here too; only a second start is handed over.
  if (!g_application_command_line_get_is_remote(line)) return 0;
  auto* shell = static_cast<GtkShell*>(self);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  if (shell->assembly_.on_second_instance) shell->assembly_.on_second_instance(*shell, args, cwd ? cwd : "");
  return 0;
}

int GtkShell::run_event_loop() {
  // Hidden windows and the tray keep the application running; only an exit request ends it.
  g_application_hold(G_APPLICATION(app_));
  (void)g_application_run(G_APPLICATION(app_), 0, nullptr);
  return exit_code_;
}

void GtkShell::show_start_failure(const std::string& text) {
  if (!display_open_) return;
  const std::string secondary =
      text == kAlreadyRunningText
          ? "Il a été ouvert dans une autre session et ne peut pas être affiché ici. Fermez-le, puis relancez "
            "le launcher."
          : "";
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE,
                                             "%s", text.c_str());
  // GTK's own "Close" follows the desktop's language; the launcher speaks French.
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Fermer", GTK_RESPONSE_CLOSE);
  if (!secondary.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), app_config::package_info().name.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_widget_show_all(dialog);
#ifdef OV_TEST_PROFILE
  // The window tests read the words the dialog shows.
  gchar* primary = nullptr;
  gchar* detail = nullptr;
  g_object_get(dialog, "text", &primary, "secondary-text", &detail, nullptr);
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  const gchar* label = button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  log::info(kGtkShellLog, "start failure dialog: {} | {} | {}", primary != nullptr ? primary : "",
            detail != nullptr ? detail : "", label != nullptr ? label : "");
  g_free(primary);
  g_free(detail);
#endif
  (void)gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::optional<TrayIcon> GtkShell::default_window_icon() {
  const auto rgba = app_config::window_icon_rgba();
  if (rgba.empty()) return std::nullopt;
  return TrayIcon{rgba, app_config::kWindowIconSize, app_config::kWindowIconSize};
}

Status GtkShell::build_tray(TraySpec spec) {
  const std::string icon_dir =
      (std::filesystem::path(g_get_user_runtime_dir()) / std::string(app_config::identifier()) / "tray")
          .string();
  return tray_.build(std::move(spec), icon_dir);
}

Status GtkShell::request_exit(int code) {
  if (app_ == nullptr) return fail("no application");
#ifdef OV_TEST_PROFILE
  // The window tests read what the presence was when the exit was asked for.
  {
    constexpr const char* kActivities[] = {"Preparing", "Launching", "InGame", "Cleared"};
    auto state = ctx_->presence().state.lock();
    log::info(kGtkShellLog, "exit requested with code {}: presence {}, generation {}", code,
              kActivities[state->activity.index()], state->generation);
  }
#endif
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
  return {};
}

void GtkShell::exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void GtkShell::restart_into(const std::filesystem::path& executable) {
  // The relauncher waits for this process to end: until then the instance lock and the session name would
  // refuse the new one.
  if (auto started = start_relauncher(executable, ::getpid(), kRelaunchWait); !started) {
    log::error(kGtkShellLog, "restart: {}", started.error().text());
  } else {
    log::info(kGtkShellLog, "restart: {} starts once this process has ended", executable.string());
  }
  post_to_main_loop([this] {
    if (!request_exit(0)) exit_now(0);
  });
  // The caller never gets an answer; the process ends with the event loop.
  for (;;) ::pause();
}

void GtkShell::add_test_hooks() {
#ifdef OV_TEST_PROFILE
  // Reached over the session bus (org.gtk.Actions): there is no tray host under Xvfb.
  GSimpleAction* tray_menu = g_simple_action_new("test-tray-menu", G_VARIANT_TYPE_STRING);
  g_signal_connect(tray_menu, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* id, gpointer self) {
                     on_tray_menu_event(*static_cast<GtkShell*>(self), g_variant_get_string(id, nullptr));
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(tray_menu));
  g_object_unref(tray_menu);

  // Emits from a thread of its own, as the core's tasks do.
  GSimpleAction* emit = g_simple_action_new("test-emit", G_VARIANT_TYPE("(ss)"));
  g_signal_connect(
      emit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* args, gpointer self) {
        const char* event = nullptr;
        const char* payload = nullptr;
        g_variant_get(args, "(&s&s)", &event, &payload);
        nlohmann::ordered_json value = nlohmann::ordered_json::parse(payload, nullptr, false);
        if (value.is_discarded()) value = payload;
        Context* ctx = static_cast<GtkShell*>(self)->ctx_;
        std::thread([ctx, name = std::string(event), value] { ctx->emit(name, value); }).detach();
      }),
      this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(emit));
  g_object_unref(emit);
#endif
}

}  // namespace

std::unique_ptr<DesktopShell> make_gtk_shell() {
  return std::make_unique<GtkShell>();
}

}  // namespace ov::shell
