/*
 * Parses the JSON compiled into the binary into one shared BuildSettings; a missing or wrongly
 * typed entry throws.
 */
#include "build_settings.hpp"

#include <nlohmann/json.hpp>

#include "ov/build_settings_json.hpp"

namespace ov {

namespace {
BuildSettings parse_settings() {
  const auto doc = nlohmann::json::parse(generated::kBuildSettingsJson);
  BuildSettings s;
  s.profile = doc.at("profile").get<std::string>();
  const auto& identity = doc.at("identity");
  s.product_name = identity.at("product_name").get<std::string>();
  s.version = identity.at("version").get<std::string>();
  s.identifier = identity.at("identifier").get<std::string>();
  return s;
}
}  // namespace

const BuildSettings& build_settings() {
  // The static is initialised once, even when several threads arrive together; if parsing throws,
  // the next call tries again.
  static const BuildSettings settings = parse_settings();
  return settings;
}

}  // namespace ov
