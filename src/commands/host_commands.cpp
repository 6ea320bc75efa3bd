/*
 * Command bodies that answer questions about the machine: each takes its argument if it has one,
 * calls into the app, file or sysinfo code, and turns the result into JSON. A failure reported by
 * a called function ends the body early with that error.
 */
#include "commands/host_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.hpp"
#include "files/desktop_folders.hpp"
#include "files/file_hash.hpp"
#include "platform/sysinfo/disk_space.hpp"
#include "platform/sysinfo/platform_info.hpp"

namespace ov::commands {

Result<nlohmann::ordered_json> app_paths(Context& ctx, const Args&) {
  return app_paths_json(OV_TRY(resolve_app_dirs(ctx)));
}

Result<nlohmann::ordered_json> detect_platform(Context&, const Args&) {
  return sysinfo::platform_info_json(sysinfo::detect_platform_info());
}

Result<nlohmann::ordered_json> check_disk_space(Context&, const Args& args) {
  // Kept as an unsigned 64-bit value, so the JSON number is a whole count of bytes.
  const std::uint64_t bytes = OV_TRY(sysinfo::check_disk_space_bytes(args.path_request("request").path));
  return nlohmann::ordered_json(bytes);
}

Result<nlohmann::ordered_json> open_directory(Context& ctx, const Args& args) {
  OV_TRY_VOID(open_directory_path(ctx, args.path_request("request").path));
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> pick_directory(Context&, const Args&) {
  const std::optional<std::string> chosen = OV_TRY(pick_directory_choice());
  // An empty choice is a success answered with null, so the page can tell a cancelled dialog from
  // a failure.
  if (!chosen) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(*chosen);
}

Result<nlohmann::ordered_json> calculate_sha256(Context& ctx, const Args& args) {
  std::string hex = OV_TRY(calculate_sha256_hex(ctx, args.string("path")));
  return nlohmann::ordered_json(std::move(hex));
}

}  // namespace ov::commands
