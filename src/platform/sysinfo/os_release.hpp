// The distribution's name and version from the release files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ov::sysinfo {

// The release files the distribution is read from; tests point them at fixtures.
struct ReleaseFiles {
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path lsb_release = "/etc/lsb-release";
};

struct Distribution {
  std::optional<std::string> name;     // NAME=, else DISTRIB_ID=, quotes removed
  std::optional<std::string> version;  // VERSION_ID=, else DISTRIB_RELEASE=, quotes removed
};

Distribution read_distribution(const ReleaseFiles& files = {});

// "Linux", "Linux (Ubuntu 24.04)", "Linux (unknown 24.04)" or "Linux (Ubuntu)".
std::string long_os_version(const Distribution& distribution);

}  // namespace ov::sysinfo
