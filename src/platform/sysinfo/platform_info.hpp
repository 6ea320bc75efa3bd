// The platform the launcher runs on, as the page asks for it: system, architecture and distribution.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/sysinfo/os_release.hpp"

namespace ov::sysinfo {

struct PlatformInfo {
  std::string os;
  std::string arch;
  std::string hardware_arch;
  bool running_under_rosetta = false;
  std::string platform;
  std::string version;
  std::string name;
  bool supported = false;
};

// "Linux", "Linux (Ubuntu 24.04)", "Linux (unknown 24.04)" or "Linux (Ubuntu)".
std::string long_os_version(const ReleaseFiles& files = {});
PlatformInfo detect_platform_info(const ReleaseFiles& files = {});
nlohmann::ordered_json platform_info_json(const PlatformInfo& info);

}  // namespace ov::sysinfo
