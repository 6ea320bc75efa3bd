/*
 * Holds the routing and the read timeout override that test builds apply, both behind one mutex. A
 * routing is published as an immutable object: setting one swaps the pointer, and a reader that
 * already took the old one keeps it alive and unchanged.
 */
#include "platform/http/test_routing.hpp"

#ifdef OV_TEST_PROFILE

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace ov::http::testing {

namespace {
std::mutex g_mutex;
std::shared_ptr<const Routing> g_routing = std::make_shared<const Routing>();
std::optional<std::chrono::milliseconds> g_read_timeout;
}  // namespace

void set_routing(Routing routing) {
  // Built before the lock is taken, so the mutex covers just the pointer swap.
  auto next = std::make_shared<const Routing>(std::move(routing));
  std::lock_guard lock(g_mutex);
  g_routing = std::move(next);
}

void clear_routing() {
  set_routing(Routing{});
}

std::shared_ptr<const Routing> routing() {
  std::lock_guard lock(g_mutex);
  return g_routing;
}

namespace {

std::optional<uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number from 1 to 65535: "80x", "0", "70000" and an empty text are all
  // refused.
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

bool route_from_environment(std::vector<std::string> hosts) {
  const char* value = std::getenv("OV_TEST_STAND_IN");
  if (value == nullptr) return false;
  const std::string_view text(value);
  const auto first = text.find(':');
  // The second colon ends the tunnel port and later ones belong to the folder:
  // "8443:9000:C:/certs" gives 8443, 9000 and "C:/certs".
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  const auto port = parse_port(text.substr(0, first));
  const auto proxy = parse_port(text.substr(first + 1, second - first - 1));
  const std::string certs(text.substr(second + 1));
  // Every check comes before set_routing, so a malformed value leaves the current routing in
  // place.
  if (!port || !proxy || certs.empty()) return false;
  Routing routing;
  routing.hosts = std::move(hosts);
  routing.port = *port;
  routing.ca_file = certs + "/ca.pem";
  routing.proxy_port = *proxy;
  routing.server_cert_file = certs + "/server.pem";
  set_routing(std::move(routing));
  return true;
}

void set_read_timeout_override(std::optional<std::chrono::milliseconds> timeout) {
  std::lock_guard lock(g_mutex);
  g_read_timeout = timeout;
}

std::optional<std::chrono::milliseconds> read_timeout_override() {
  std::lock_guard lock(g_mutex);
  return g_read_timeout;
}

}  // namespace ov::http::testing

#endif
