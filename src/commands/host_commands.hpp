// The page's small host commands: folders, platform, free space, opening and picking folders, file digests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"
#include "platform/sysinfo/os_release.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

using ReleaseFiles = sysinfo::ReleaseFiles;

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

// The free bytes of the disk holding the path or its nearest existing ancestor.
Result<std::uint64_t> check_disk_space_bytes(std::string_view path);
// Confines the path and hands a folder to xdg-open; anything but a folder is refused.
Status open_directory_path(const Context& ctx, std::string_view path);
// The folder the player chose, or nothing when cancelled; tries zenity, kdialog, yad.
Result<std::optional<std::string>> pick_directory_choice();
// The digest of a file inside the app data directory, read through the canonical path that was checked.
Result<std::string> calculate_sha256_hex(const Context& ctx, std::string_view path);

// Bodies for the command table.
Result<nlohmann::ordered_json> app_paths(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> detect_platform(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> check_disk_space(Context& ctx, const Args& args);  // "request": PathRequest
Result<nlohmann::ordered_json> open_directory(Context& ctx, const Args& args);    // "request": PathRequest
Result<nlohmann::ordered_json> pick_directory(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> calculate_sha256(Context& ctx, const Args& args);  // "path": string

}  // namespace ov::commands
