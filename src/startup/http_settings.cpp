/*
 * Builds the two HTTP user agents from product name and version, one with the name's spaces
 * removed, and hands over the trusted hosts.
 */
#include "startup/http_settings.hpp"

#include "platform/http/clients.hpp"
#include "platform/http/trusted_hosts.hpp"

namespace ov {

void configure_http(const BuildSettings& settings) {
  std::string spaceless = settings.product_name;
  std::erase(spaceless, ' ');
  http::set_user_agents({.shared = spaceless + "/" + settings.version,
                         .transfer = settings.product_name + "/" + settings.version});
  http::set_trusted_hosts(settings.trusted_hosts);
}

}  // namespace ov
