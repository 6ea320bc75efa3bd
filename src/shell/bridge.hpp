// The bridge between the page and the core: invocations with their answers, and events in both directions.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/shell_api.hpp"
#include "commands/dispatcher.hpp"

namespace ov::shell {

class MainWindow;

// The page's doorway script (bridge.js) and the name of its message channel.
extern const char* const kDoorwayScript;
inline constexpr const char* kChannelName = "ov_ipc";

class Bridge final : public EventSink {
 public:
  struct Parts {
    Context* ctx = nullptr;
    std::function<bool(Context&, commands::Invocation)> invoke_handler;
    // Runs the function on the main thread, later, even when called there.
    std::function<void(std::function<void()>)> post;
  };

  Bridge(WebKitUserContentManager* manager, Parts parts);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The window whose page talks to this bridge; its listeners end with each new document.
  void attach(MainWindow* window);

  // From any thread.
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  Status emit_to(std::string_view window, std::string_view event, const nlohmann::ordered_json& payload) override;

  // Answers the first invocation, then ends the process: start-up time measurements only.
  void exit_at_first_answer() { exit_at_first_answer_ = true; }

 private:
  class Reply;
  struct Listener {
    std::uint64_t event_id;
    std::int64_t handler;
  };

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  void handle(std::string_view message, Reply reply);
  void answer(Reply& reply, const commands::Answer& answer);
  commands::Answer shell_operation(std::string_view key, const nlohmann::ordered_json& args, Reply& reply,
                                   bool& later);
  commands::Answer window_operation(std::string_view op, const nlohmann::ordered_json& args);
  commands::Answer event_operation(std::string_view op, const nlohmann::ordered_json& args);
  void open_url(const nlohmann::ordered_json& args, Reply reply);
  // Main thread: calls the page's callbacks for the event.
  void deliver(const std::string& event, const nlohmann::ordered_json& payload);

  Parts parts_;
  MainWindow* window_ = nullptr;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
  std::uint64_t next_event_id_ = 1;
  bool exit_at_first_answer_ = false;
};

}  // namespace ov::shell
