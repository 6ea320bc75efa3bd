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
  // The web view's side: a CONNECT tunnel to the same server, and the server certificate it accepts for `hosts`.
  uint16_t proxy_port = 0;
  std::string server_cert_file;
};

// Applies to every request started afterwards, by any client.
void set_routing(Routing routing);
void clear_routing();
std::shared_ptr<const Routing> routing();

// Routes `hosts` to the stand-in that OV_TEST_STAND_IN names ("<port>:<tunnel port>:<certificate folder>",
// the folder holding ca.pem and server.pem); false, and nothing changed, when it is unset or malformed.
bool route_from_environment(std::vector<std::string> hosts);

// Replaces the read timeout of the clients created afterwards (shortened for stall tests); nullopt restores.
void set_read_timeout_override(std::optional<std::chrono::milliseconds> timeout);
std::optional<std::chrono::milliseconds> read_timeout_override();

}  // namespace ov::http::testing

#endif
