// The Java vendors' build settings: the two API origins and the one host Azul archives may come from.
#pragma once

#include <string>

namespace ov::java_runtime {

struct JavaVendorSettings {
  std::string adoptium_api_base;  // "https://" + host, no path
  std::string azul_api_base;
  std::string azul_download_host;
};

// Section "java" of the profile's settings file, parsed once.
const JavaVendorSettings& java_vendor_settings();

}  // namespace ov::java_runtime
