/*
 * Parses the generated build settings JSON on first use and hands every caller the same read-only
 * vendor settings.
 */
#include "java_runtime/vendor_settings.hpp"

#include <nlohmann/json.hpp>

#include "ov/build_settings_json.hpp"

namespace ov::java_runtime {

const JavaVendorSettings& java_vendor_settings() {
  static const JavaVendorSettings settings = [] {
    // A missing or mistyped key throws here, which leaves the static uninitialised, so the next
    // call parses again.
    const auto java = nlohmann::json::parse(generated::kBuildSettingsJson).at("java");
    return JavaVendorSettings{java.at("adoptium_api_base").get<std::string>(),
                              java.at("azul_api_base").get<std::string>(),
                              java.at("azul_download_host").get<std::string>()};
  }();
  return settings;
}

}  // namespace ov::java_runtime
