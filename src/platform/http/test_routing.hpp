// Test builds only: routes host names to a loopback server and sets the one CA that transfers trust.
#pragma once

#ifdef OV_TEST_PROFILE

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov::http::testing {

struct Routing {
  std::vector<std::string> hosts;  // connected to 127.0.0.1:port, whatever port their URL names
  uint16_t port = 0;
  std::string ca_file;  // the only CA trusted; empty: none, so every TLS handshake fails
};

// Applies to every request started afterwards, by any client.
void set_routing(Routing routing);
void clear_routing();
std::shared_ptr<const Routing> routing();

// Replaces the read timeout of the clients created afterwards (shortened for stall tests); nullopt restores.
void set_read_timeout_override(std::optional<std::chrono::milliseconds> timeout);
std::optional<std::chrono::milliseconds> read_timeout_override();

}  // namespace ov::http::testing

#endif
