#include "platform/http/test_routing.hpp"

#ifdef OV_TEST_PROFILE

#include <mutex>

namespace ov::http::testing {

namespace {
std::mutex g_mutex;
std::shared_ptr<const Routing> g_routing = std::make_shared<const Routing>();
std::optional<std::chrono::milliseconds> g_read_timeout;
}  // namespace

void set_routing(Routing routing) {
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
