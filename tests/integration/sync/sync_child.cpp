// Runs "sync_modpack" in a process of its own, so a test can kill it anywhere in a run. Usage:
// sync_child <request.json> <data dir> <port> <ca.pem>. Prints "E <event> <status>" for every event, then
// "OK" or "ERR <text>".
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "platform/http/test_routing.hpp"
#include "startup/http_settings.hpp"
#include "test_support/line_child.hpp"

namespace {

using ov::test::say_line;

class PrintingSink final : public ov::EventSink {
 public:
  ov::Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    const std::string status = payload.is_object() ? payload.value("status", "") : "";
    say_line("E " + std::string(event) + " " + status);
    return {};
  }
  ov::Status emit_to(std::string_view, std::string_view event, const nlohmann::ordered_json& payload) override {
    return emit(event, payload);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace ov;
  if (argc != 5) return 2;
  configure_http(build_settings());
  const auto& hosts = build_settings().trusted_hosts;
  http::testing::set_routing({std::vector<std::string>(hosts.begin(), hosts.end()),
                              static_cast<uint16_t>(std::stoi(argv[3])), argv[4]});
  std::stringstream request;
  request << std::ifstream(argv[1]).rdbuf();
  Context ctx(build_settings(), {.data_dir = std::filesystem::path(argv[2])});
  ctx.set_event_sink(std::make_shared<PrintingSink>());
  const auto answer = commands::invoke_in_process(ctx, "sync_modpack", request.str());
  say_line(answer ? "OK" : "ERR " + answer.error());
  return answer ? 0 : 1;
}
