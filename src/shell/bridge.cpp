/*
 * Turns messages from the page into calls on the core or the shell, and sends each result back as
 * one JSON envelope. A message enters through on_message, handle splits and routes it, and the
 * outcome leaves through answer, either at once or from a later task that shares the same Reply.
 * Events travel the other way: deliver looks up the page's registered callbacks and runs a script
 * that calls them. The listener table has no lock; it belongs to the main thread, which is why
 * work from other threads comes back through parts_.post.
 */
#include "shell/bridge.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_config.hpp"
#include "platform/json/json_util.hpp"
#include "platform/log/log.hpp"
#include "platform/process/spawn.hpp"
#include "shell/invoke_route.hpp"
#include "shell/main_window.hpp"

namespace ov::shell {

namespace {

const std::string kBridgeLog = log::module_target("shell");

// True only while the calling thread owns the default main context, so it is false even on the
// main thread if that thread has not acquired the context.
bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

// GObjects of the web view are released on the main thread, whichever thread drops the last copy.
void release_on_main(std::function<void()> release) {
  if (on_main_thread()) {
    release();
    return;
  }
  // The heap copy carries the function through GLib's plain pointer; the idle callback runs once
  // and then deletes it.
  auto* job = new std::function<void()>(std::move(release));
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(data);
        (*fn)();
        delete fn;
        return G_SOURCE_REMOVE;
      },
      job);
}

// {"ok":true,"value":...} or {"ok":false,"error":"..."}, written around the answer's own text: a large answer
// is not copied into a second document first.
std::string envelope(const commands::Answer& answer) {
  // The test is for success, not for the value: an answer holding null gives
  // {"ok":true,"value":null}.
  if (answer) return "{\"ok\":true,\"value\":" + json::dump_compact(*answer) + "}";
  return "{\"ok\":false,\"error\":" + json::dump_compact(nlohmann::ordered_json(answer.error())) + "}";
}

tl::unexpected<std::string> refuse(std::string text) {
  return tl::unexpected(std::move(text));
}

// A missing or non-string label stands for the main window; another string is returned as it is,
// and window_operation refuses it unless it names that window.
std::string label_of(const nlohmann::ordered_json& args) {
  const auto label = args.find("label");
  if (label != args.end() && label->is_string()) return label->get<std::string>();
  return std::string(kMainWindowLabel);
}

// Success has no data to carry, so the page receives a null value.
commands::Answer from_status(const Status& status) {
  if (!status) return refuse(status.error().text());
  return nullptr;
}

}  // namespace

// One pending answer to the page; copies share it, and the first send wins.
class Bridge::Reply {
 public:
  // Takes references of its own, because the answer may come after the signal handler that lent
  // these objects has returned.
  Reply(WebKitScriptMessageReply* reply, JSCContext* js) : state_(std::make_shared<State>()) {
    state_->reply = webkit_script_message_reply_ref(reply);
    state_->js = JSC_CONTEXT(g_object_ref(js));
  }

  // Main thread only.
  bool send(const std::string& text) const {
    // A second send changes nothing, as when an exception follows an answer already given.
    if (state_->sent) return false;
    state_->sent = true;
    JSCValue* value = jsc_value_new_string(state_->js, text.c_str());
    webkit_script_message_reply_return_value(state_->reply, value);
    g_object_unref(value);
    return true;
  }

 private:
  struct State {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
    bool sent = false;
    // The pointers are copied out because the release may run after this State is gone.
    ~State() {
      WebKitScriptMessageReply* r = reply;
      JSCContext* c = js;
      release_on_main([r, c] {
        webkit_script_message_reply_unref(r);
        g_object_unref(c);
      });
    }
  };
  std::shared_ptr<State> state_;
};

Bridge::Bridge(WebKitUserContentManager* manager, Parts parts) : parts_(std::move(parts)) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannelName, nullptr);
  // The detail after the colons limits the callback to this channel:
  // script-message-with-reply-received::ov_ipc.
  const std::string signal = std::string("script-message-with-reply-received::") + kChannelName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
  // Injected at document start so that the doorway exists before the page's own scripts run; the
  // manager keeps its own reference, hence the unref below.
  WebKitUserScript* script =
      webkit_user_script_new(kDoorwayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Until this is called window_ is null: routing sees an empty address, events are dropped and
// window operations other than get_all_windows are refused.
void Bridge::attach(MainWindow* window) {
  window_ = window;
  g_signal_connect(window->web_view(), "load-changed", G_CALLBACK(on_load_changed), this);
}

// next_event_id_ is not reset here, so an id kept from the old document cannot match a listener of
// the new one.
void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // The callbacks belonged to the document that is gone.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->listeners_.clear();
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  Reply pending(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    bridge->answer(pending, refuse("invalid message"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  // Nothing may escape into GLib: every invocation still gets its one answer.
  try {
    bridge->handle(message, pending);
  } catch (const std::exception& e) {
    bridge->answer(pending, refuse(std::string("Erreur interne: ") + e.what()));
  } catch (...) {
    bridge->answer(pending, refuse("Erreur interne: exception inconnue"));
  }
  // TRUE tells WebKit the message is taken care of, also when the answer follows later.
  return TRUE;
}

void Bridge::answer(Reply& reply, const commands::Answer& result) {
  if (!reply.send(envelope(result))) return;
#ifdef OV_TEST_PROFILE
  if (exit_at_first_answer_) {
    std::fputs("ov-first-answer\n", stdout);
    // _Exit runs no destructors or exit handlers, so the streams are flushed by hand first.
    std::fflush(nullptr);
    std::_Exit(0);
  }
#endif
}

void Bridge::handle(std::string_view message, Reply reply) {
  // "<key>\n<JSON arguments>"
  const std::size_t newline = message.find('\n');
  // "event:emit\n{...}" gives the key "event:emit" and the text after the newline; without a
  // newline the whole message is the key and the arguments are "{}".
  const std::string key(message.substr(0, newline));
  const std::string_view args_text =
      newline == std::string_view::npos ? std::string_view("{}") : message.substr(newline + 1);

  // Read afresh for each invocation, so the decision follows the page shown now.
  const char* uri = window_ != nullptr ? webkit_web_view_get_uri(window_->web_view()) : nullptr;
  const RouteDecision route = route_invocation(uri != nullptr ? uri : "", kMainWindowLabel, key);
  if (route.route == Route::Refused) {
    log::warn(kBridgeLog, "invocation refused: {} from {}", key, uri != nullptr ? uri : "(no page)");
    answer(reply, refuse(route.refusal));
    return;
  }

  if (route.route == Route::Command) {
    auto post = parts_.post;
    Reply later = reply;
    // The command may resolve on another thread and after handle has returned, so the resolver
    // owns copies of the reply and the post function.
    commands::Resolver resolver([this, post, later](commands::Answer result) mutable {
      if (on_main_thread()) {
        answer(later, result);
        return;
      }
      post([this, later, result = std::move(result)]() mutable { answer(later, result); });
    });
    // The arguments go on as unparsed text; a false return is answered as an unknown command.
    if (!parts_.invoke_handler(*parts_.ctx, commands::Invocation{key, std::string(args_text), resolver})) {
      answer(reply, refuse(commands::not_found_text(key)));
    }
    return;
  }

  auto args = json::parse_bounded_ordered(args_text);
  // Operations look their arguments up by name, so an array such as [1] is refused as "not an
  // object".
  if (!args || !args->is_object()) {
    answer(reply, refuse("invalid args for command " + key + ": " +
                         (args ? std::string("not an object") : args.error().text())));
    return;
  }
  // Set when the operation answers for itself; its returned null must then not be sent, since it
  // could win over the real answer.
  bool later = false;
  commands::Answer result = shell_operation(key, *args, reply, later);
  if (!later) answer(reply, result);
}

commands::Answer Bridge::shell_operation(std::string_view key, const nlohmann::ordered_json& args, Reply& reply,
                                         bool& later) {
  // "window:close" splits into "window" and "close". Without a colon, npos + 1 wraps to 0 and both
  // parts are the whole key: "app" becomes area "app" with op "app", which ends as not found.
  const std::size_t colon = key.find(':');
  const std::string_view area = key.substr(0, colon);
  const std::string_view op = key.substr(colon + 1);
  if (area == "window") return window_operation(op, args);
  if (area == "event") return event_operation(op, args);
  if (area == "app") {
    const app_config::PackageInfo& package = app_config::package_info();
    if (op == "version") return package.version_text;
    if (op == "name") return package.name;
    if (op == "identifier") return std::string(app_config::identifier());
  }
  if (area == "shell" && op == "open") {
    later = true;
    open_url(args, reply);
    return nullptr;
  }
  return refuse(commands::not_found_text(key));
}

commands::Answer Bridge::window_operation(std::string_view op, const nlohmann::ordered_json& args) {
  // Answered before the window check, so it works with no window attached.
  if (op == "get_all_windows") return nlohmann::ordered_json::array({std::string(kMainWindowLabel)});
  if (window_ == nullptr || label_of(args) != kMainWindowLabel) return refuse("window not found");
  MainWindow& w = *window_;
  if (op == "close") return from_status(w.close());
  if (op == "hide") return from_status(w.hide());
  if (op == "minimize") return from_status(w.minimize());
  if (op == "set_focus") return from_status(w.set_focus());
  if (op == "show") return from_status(w.show());
  if (op == "start_dragging") return from_status(w.start_dragging());
  if (op == "toggle_maximize" || op == "internal_toggle_maximize") return from_status(w.toggle_maximize());
  if (op == "unminimize") return from_status(w.unminimize());
  // Names that are not actions are tried as queries; an empty result means an unknown name.
  if (auto value = w.query(op)) return *value;
  return refuse(commands::not_found_text("window:" + std::string(op)));
}

commands::Answer Bridge::event_operation(std::string_view op, const nlohmann::ordered_json& args) {
  const auto event = args.find("event");
  if (event == args.end() || !event->is_string())
    return refuse("invalid args `event` for command event:" + std::string(op));
  const std::string name = event->get<std::string>();
  // A missing payload becomes null, so listeners find the field in every record.
  const nlohmann::ordered_json payload = args.value("payload", nlohmann::ordered_json(nullptr));

  if (op == "listen") {
    const auto handler = args.find("handler");
    if (handler == args.end() || !handler->is_number_integer()) {
      return refuse("invalid args `handler` for command event:listen");
    }
    // Ids start at 1 and only grow: the first listen returns 1, the next 2. The page passes this
    // id back as eventId, while handler is its own number for the callback.
    const std::uint64_t id = next_event_id_++;
    listeners_[name].push_back(Listener{id, handler->get<std::int64_t>()});
    return id;
  }
  if (op == "unlisten") {
    const auto event_id = args.find("eventId");
    // The parser stores non-negative integers as unsigned, so 3 passes while -1 and 3.0 are
    // refused.
    if (event_id == args.end() || !event_id->is_number_unsigned()) {
      return refuse("invalid args `eventId` for command event:unlisten");
    }
    // An unknown name or id still succeeds with null, so repeating an unlisten is harmless.
    if (auto found = listeners_.find(name); found != listeners_.end()) {
      std::erase_if(found->second,
                    [&](const Listener& l) { return l.event_id == event_id->get<std::uint64_t>(); });
    }
    return nullptr;
  }
  if (op == "emit") {
    // Called directly because handle already runs on the main thread; Bridge::emit has to post.
    deliver(name, payload);
    return nullptr;
  }
  if (op == "emit_to") {
    const auto target = args.find("target");
    // Stays empty when the target is neither a string nor an object with a string label; an event
    // for another label is dropped, yet answered as success.
    std::string label;
    if (target != args.end() && target->is_string()) label = target->get<std::string>();
    if (target != args.end() && target->is_object()) {
      if (const auto l = target->find("label"); l != target->end() && l->is_string()) label = l->get<std::string>();
    }
    if (label == kMainWindowLabel) deliver(name, payload);
    return nullptr;
  }
  return refuse(commands::not_found_text("event:" + std::string(op)));
}

void Bridge::open_url(const nlohmann::ordered_json& args, Reply reply) {
  const auto path = args.find("path");
  if (path == args.end() || !path->is_string()) {
    answer(reply, refuse("invalid args `path` for command shell:open"));
    return;
  }
  // An explicit null counts as no chosen program.
  if (const auto with = args.find("with"); with != args.end() && !with->is_null()) {
    answer(reply, refuse("opening with a chosen program is not supported"));
    return;
  }
  const std::string url = path->get<std::string>();
  if (!app_config::open_url_allowed(url)) {
    log::warn(kBridgeLog, "open refused by the scope: {}", url);
    answer(reply, refuse("URL refused by the open scope: " + url));
    return;
  }
  auto post = parts_.post;
  // Waiting for xdg-open can take up to 30 seconds, so it happens on a blocking task and not on
  // the main loop.
  parts_.ctx->blocking().spawn([this, post, url, reply] {
    process::SpawnOptions options;
    options.argv = {"xdg-open", url};
    options.env = process::current_environment();
    auto done = process::run(options, std::chrono::seconds(30));
    commands::Answer result = nullptr;
    // The first case is a run that could not be completed, the second a program that ended without
    // success.
    if (!done) {
      result = refuse("failed to open " + url + ": " + done.error().text());
    } else if (!done->status.success()) {
      result = refuse("failed to open " + url);
    }
    post([this, reply, result = std::move(result)]() mutable { answer(reply, result); });
  });
}

Status Bridge::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // Name and payload are copied because delivery happens after this returns; the success given
  // back says nothing about whether a listener was there.
  parts_.post([this, name = std::string(event), payload] { deliver(name, payload); });
  return {};
}

Status Bridge::emit_to(std::string_view window, std::string_view event, const nlohmann::ordered_json& payload) {
  if (window != kMainWindowLabel) return {};
  return emit(event, payload);
}

void Bridge::deliver(const std::string& event, const nlohmann::ordered_json& payload) {
  const auto found = listeners_.find(event);
  if (found == listeners_.end() || found->second.empty() || window_ == nullptr) return;
  std::string script;
  for (const Listener& listener : found->second) {
    // For listener id 1 with handler 7 the call is
    // __deliver(7,{"event":...,"id":1,"payload":...}); the && guard skips it where the doorway is
    // absent.
    const nlohmann::ordered_json record = {{"event", event}, {"id", listener.event_id}, {"payload", payload}};
    script += "window.__OV_IPC__&&window.__OV_IPC__.__deliver(" + std::to_string(listener.handler) + "," +
              json::dump_compact(record) + ");";
  }
  // One evaluation calls the listeners in the order they registered; with no completion callback,
  // script errors are not reported here.
  webkit_web_view_evaluate_javascript(window_->web_view(), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace ov::shell
