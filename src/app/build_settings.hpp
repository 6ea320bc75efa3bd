// The build's fixed settings, read from the profile's settings file compiled into the binary.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace ov {

struct BuildSettings {
  std::string profile;       // "production" or "test"
  std::string product_name;  // "Ombrel Vale Launcher"
  std::string version;       // "2.0.31"
  std::string identifier;    // "fr.falkrest.ombrel-vale"
  // Lowercase ASCII host names in a fixed order: the maker's four hosts, the Forge Maven repository, the game
  // publisher's two metadata hosts, the game's resource host.
  std::array<std::string, 8> trusted_hosts;

  // The launcher API's https origin ("https://" + host, no path); its endpoints are appended to it.
  std::string launcher_api_base;
  // The Adoptium web site that Java messages name by its host: an https address ending in "/".
  std::string java_adoptium_site;
  // The game server's host name, without port: the one server of a new multiplayer list.
  std::string game_server_host;
  // The Ed25519 public key that manifests are signed for: 64 lowercase hexadecimal characters.
  std::string manifest_public_key_hex;
  // The Ed25519 public key that update descriptors are signed for, in the same form.
  std::string update_public_key_hex;

  // The Discord application the presence speaks for (decimal digits), and the two addresses its buttons open.
  std::string discord_application_id;
  std::string product_site_url;
  std::string community_invite_url;

  // The page (section "web"): the custom URI scheme it is served from, the content-security policy's
  // origins ("https://" + host) and the external-link allowlist (exact hosts; domains that also cover their
  // subdomains), each as (role, value) sorted by role.
  std::string uri_scheme;
  std::vector<std::pair<std::string, std::string>> web_origins;
  std::vector<std::pair<std::string, std::string>> link_hosts;
  std::vector<std::pair<std::string, std::string>> link_domains;
};

// Parsed once, on first use; the settings file was validated when the build was configured.
const BuildSettings& build_settings();

}  // namespace ov
