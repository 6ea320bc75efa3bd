// Test builds only: the web view's proxy and certificate exceptions for the loopback stand-in.
#include "shell/test_network.hpp"

#ifdef OV_TEST_PROFILE

#include <string>

#include "platform/http/test_routing.hpp"
#include "platform/log/log.hpp"

namespace ov::shell {

namespace {
const std::string kTestNetworkLog = log::module_target("shell");
}

void route_web_view_to_stand_in(WebKitWebsiteDataManager* data) {
  const auto routing = http::testing::routing();
  if (routing->proxy_port == 0) return;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(routing->proxy_port);
  // The page's own scheme never goes through a proxy; everything else meets the tunnel, which admits only the
  // test names.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

void allow_stand_in_certificate(WebKitWebContext* context) {
  const auto routing = http::testing::routing();
  if (routing->proxy_port == 0) return;
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(routing->server_cert_file.c_str(), &error);
  if (certificate == nullptr) {
    log::warn(kTestNetworkLog, "stand-in certificate unreadable: {}", error != nullptr ? error->message : "");
    g_clear_error(&error);
    return;
  }
  for (const std::string& host : routing->hosts) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  }
  g_object_unref(certificate);
}

}  // namespace ov::shell

#endif
