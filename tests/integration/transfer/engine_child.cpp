// Runs the download engine over a plan in a process of its own, so a test can kill it mid-plan. Usage:
// engine_child <plan.json> <staging> <port> <ca.pem>. Prints "P" for every progress message, then "OK" or
// "ERR <text>".
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/build_settings.hpp"
#include "platform/http/test_routing.hpp"
#include "platform/runtime/worker_pool.hpp"
#include "startup/http_settings.hpp"
#include "test_support/line_child.hpp"
#include "transfer/engine.hpp"

namespace {

using ov::test::say_line;

}  // namespace

int main(int argc, char** argv) {
  using namespace ov;
  if (argc != 5) return 2;
  configure_http(build_settings());
  const auto& hosts = build_settings().trusted_hosts;
  http::testing::set_routing({std::vector<std::string>(hosts.begin(), hosts.end()),
                              static_cast<uint16_t>(std::stoi(argv[3])), argv[4]});

  transfer::PlanDownload plan;
  for (const auto& e : nlohmann::json::parse(std::ifstream(argv[1]))) {
    plan.entries.push_back({e["url"], e["path"], e["sha256"], e["size"]});
  }
  plan.staging = argv[2];
  auto [tx, rx] = transfer::make_progress_channel();
  plan.progress = std::move(tx);
  std::thread reader([rx = std::move(rx)]() mutable {
    while (rx.recv()) say_line("P");
  });

  auto blocking = runtime::make_blocking_pool(2);
  const Status done = transfer::download_plan_files(std::move(plan), *blocking);
  reader.join();
  say_line(done ? "OK" : "ERR " + done.error().text());
  return done ? 0 : 1;
}
