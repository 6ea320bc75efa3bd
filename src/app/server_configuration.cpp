/*
 * Detects settings that still hold filler values and words the log record about them.
 * server_placeholders judges the API base by its host alone and the two public keys by their
 * digits, and unconfigured_log_text joins whatever it found into one sentence.
 */
#include "app/server_configuration.hpp"

#include <algorithm>
#include <string_view>

namespace ov {

namespace {

// The scheme is removed first, since its colon would otherwise end the host. A remaining
// "a.invalid.:80/v1" is cut at the colon and then loses its final dot, giving "a.invalid".
std::string_view host_of(std::string_view base) {
  if (const auto scheme = base.find("://"); scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
  base = base.substr(0, base.find_first_of("/:?#"));
  while (!base.empty() && base.back() == '.') base.remove_suffix(1);
  return base;
}

// Matches "invalid" alone or a name ending in ".invalid" with something before it. The dot is part
// of the suffix, so "notinvalid" does not match.
bool under_invalid(std::string_view host) {
  constexpr std::string_view kReserved = ".invalid";
  return host == kReserved.substr(1) ||
         (host.size() > kReserved.size() && host.substr(host.size() - kReserved.size()) == kReserved);
}

bool all_zero(std::string_view hex) {
  // all_of is true for an empty range, so an empty key needs its own test to be left out.
  return !hex.empty() && std::all_of(hex.begin(), hex.end(), [](char c) { return c == '0'; });
}

}  // namespace

std::vector<SettingPlaceholder> server_placeholders(const BuildSettings& settings) {
  std::vector<SettingPlaceholder> found;
  if (under_invalid(host_of(settings.launcher_api_base))) {
    found.push_back({"network.launcher_api_base", settings.launcher_api_base});
  }
  if (all_zero(settings.manifest_public_key_hex)) {
    found.push_back({"keys.manifest_public_key_hex", settings.manifest_public_key_hex});
  }
  if (all_zero(settings.update_public_key_hex)) {
    found.push_back({"keys.update_public_key_hex", settings.update_public_key_hex});
  }
  return found;
}

std::string settings_file_name(const BuildSettings& settings) {
  return "app_config/settings." + settings.profile + ".json";
}

std::string unconfigured_log_text(const BuildSettings& settings, const std::vector<SettingPlaceholder>& found) {
  std::string text = "this build is not configured for a server:";
  for (std::size_t i = 0; i < found.size(); ++i) {
    text += i == 0 ? " " : ", ";
    text += found[i].setting + " is a placeholder (" + found[i].value + ")";
  }
  return text + "; fill in " + settings_file_name(settings) + " with the maker's hosts and keys and build again";
}

}  // namespace ov
