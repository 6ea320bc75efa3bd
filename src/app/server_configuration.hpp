// Whether the build settings name a real launcher API and real public keys, or still hold the placeholders.
#pragma once

#include <string>
#include <vector>

#include "app/build_settings.hpp"

namespace ov {

// One setting that still holds its placeholder: its path in the settings file and its value.
struct SettingPlaceholder {
  std::string setting;  // "network.launcher_api_base"
  std::string value;
};

// The launcher API base whose host ends in the reserved ".invalid" name, and each all-zero public key, in
// that order; nothing for a build that can reach a server.
std::vector<SettingPlaceholder> server_placeholders(const BuildSettings& settings);

// The settings file the build was made from, relative to the source tree.
std::string settings_file_name(const BuildSettings& settings);

// The log record naming every placeholder and the file to fill in.
std::string unconfigured_log_text(const BuildSettings& settings, const std::vector<SettingPlaceholder>& found);

#ifdef OV_TEST_PROFILE
// The production profile's settings, for tests of what a build with its placeholders does.
const BuildSettings& production_build_settings();
#endif

}  // namespace ov
