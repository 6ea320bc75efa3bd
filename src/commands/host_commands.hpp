// The page's questions to its host: the app folders, the platform, free space, opening and picking folders,
// file digests.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// AppPaths, the five folders made first; see ov::resolve_app_dirs.
Result<nlohmann::ordered_json> app_paths(Context& ctx, const Args& args);
// PlatformInfo; see ov::sysinfo::detect_platform_info.
Result<nlohmann::ordered_json> detect_platform(Context& ctx, const Args& args);
// "request": PathRequest; the free bytes, see ov::sysinfo::check_disk_space_bytes.
Result<nlohmann::ordered_json> check_disk_space(Context& ctx, const Args& args);
// "request": PathRequest; null, see ov::open_directory_path.
Result<nlohmann::ordered_json> open_directory(Context& ctx, const Args& args);
// The chosen folder, or null when cancelled; see ov::pick_directory_choice.
Result<nlohmann::ordered_json> pick_directory(Context& ctx, const Args& args);
// "path": string; the digest, see ov::calculate_sha256_hex.
Result<nlohmann::ordered_json> calculate_sha256(Context& ctx, const Args& args);

}  // namespace ov::commands
