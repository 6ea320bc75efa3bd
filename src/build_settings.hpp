// The build's fixed settings, read from the profile's settings file compiled into the binary.
#pragma once

#include <string>

namespace ov {

struct BuildSettings {
  std::string profile;       // "production" or "test"
  std::string product_name;  // "Ombrel Vale Launcher"
  std::string version;       // "2.0.31"
  std::string identifier;    // "fr.falkrest.ombrel-vale"

  bool is_test_profile() const { return profile == "test"; }
};

// Parsed once, on first use; the settings file was validated when the build was configured.
const BuildSettings& build_settings();

}  // namespace ov
