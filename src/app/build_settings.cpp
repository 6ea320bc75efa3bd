/*
 * Turns the settings JSON compiled into the binary into a BuildSettings that lives until the
 * process exits. An accessor parses its text on the first call and returns the same object
 * afterwards, so callers may keep the reference. Parsing is strict: a missing key or a value of
 * the wrong type throws out of that call.
 */
#include "app/build_settings.hpp"

#include <nlohmann/json.hpp>

#include "app/server_configuration.hpp"
#include "ov/build_settings_json.hpp"

namespace ov {

namespace {
BuildSettings parse_settings(const char* text) {
  const auto doc = nlohmann::json::parse(text);
  BuildSettings s;
  s.profile = doc.at("profile").get<std::string>();
  const auto& identity = doc.at("identity");
  s.product_name = identity.at("product_name").get<std::string>();
  s.version = identity.at("version").get<std::string>();
  s.identifier = identity.at("identifier").get<std::string>();
  const auto& hosts = doc.at("network").at("trusted_hosts");
  // The array sets the count: with 8 slots, a list of 7 throws at index 7, while a ninth entry is
  // ignored.
  for (std::size_t i = 0; i < s.trusted_hosts.size(); ++i) s.trusted_hosts[i] = hosts.at(i).get<std::string>();
  s.launcher_api_base = doc.at("network").at("launcher_api_base").get<std::string>();
  s.java_adoptium_site = doc.at("java").at("adoptium_site").get<std::string>();
  s.game_server_host = doc.at("game").at("server_host").get<std::string>();
  s.manifest_public_key_hex = doc.at("keys").at("manifest_public_key_hex").get<std::string>();
  s.update_public_key_hex = doc.at("keys").at("update_public_key_hex").get<std::string>();
  s.discord_application_id = doc.at("discord").at("application_id").get<std::string>();
  s.product_site_url = doc.at("links").at("product_site_url").get<std::string>();
  s.community_invite_url = doc.at("links").at("community_invite_url").get<std::string>();
  const auto& web = doc.at("web");
  s.uri_scheme = web.at("uri_scheme").get<std::string>();
  const auto roles = [&](const char* table, std::vector<std::pair<std::string, std::string>>& out) {
    // A plain json object iterates in key order, which gives the sorting by role; ordered_json
    // would keep the text's order instead.
    for (const auto& [role, value] : web.at(table).items()) out.emplace_back(role, value.get<std::string>());
  };
  roles("origins", s.web_origins);
  roles("link_hosts", s.link_hosts);
  roles("link_domains", s.link_domains);
  return s;
}
}  // namespace

const BuildSettings& build_settings() {
  // Threads arriving together wait for one parse; if it throws, the next call tries again.
  static const BuildSettings settings = parse_settings(generated::kBuildSettingsJson);
  return settings;
}

#ifdef OV_TEST_PROFILE
const BuildSettings& production_build_settings() {
  static const BuildSettings settings = parse_settings(generated::kProductionSettingsJson);
  return settings;
}
#endif

}  // namespace ov
