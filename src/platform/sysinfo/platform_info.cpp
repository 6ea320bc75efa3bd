/*
 * Fills a platform description from compile-time architecture macros and the release files, and
 * turns it into JSON. The architecture is therefore that of the build, not one probed at run time.
 */
#include "platform/sysinfo/platform_info.hpp"

namespace ov::sysinfo {

std::string long_os_version(const ReleaseFiles& files) {
  return long_os_version(read_distribution(files));
}

PlatformInfo detect_platform_info(const ReleaseFiles& files) {
  PlatformInfo info;
  info.os = "linux";
#if defined(__x86_64__)
  info.arch = "x86_64";
#elif defined(__aarch64__)
  info.arch = "aarch64";
#else
  info.arch = "unknown";
#endif
  info.hardware_arch = info.arch;
  info.running_under_rosetta = false;
  // Only x86_64 gets a named platform; an aarch64 build yields "unknown" and so supported is false
  // below.
  info.platform = info.arch == "x86_64" ? "linux-x64" : "unknown";
  info.version = long_os_version(files);
  info.name = "Linux";
  info.supported = info.platform != "unknown";
  return info;
}

nlohmann::ordered_json platform_info_json(const PlatformInfo& info) {
  // The ordered type keeps keys in insertion order, so the order of these assignments shows in the
  // output.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["os"] = info.os;
  doc["arch"] = info.arch;
  doc["hardwareArch"] = info.hardware_arch;
  doc["runningUnderRosetta"] = info.running_under_rosetta;
  doc["platform"] = info.platform;
  doc["version"] = info.version;
  doc["name"] = info.name;
  doc["supported"] = info.supported;
  return doc;
}

}  // namespace ov::sysinfo
