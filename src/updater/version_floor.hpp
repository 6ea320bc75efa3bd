// The launcher's anti-rollback version floor: `.version-floor` in the app data directory, only ever raised.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::updater {

inline constexpr std::string_view kVersionFloorFileName = ".version-floor";

Result<std::filesystem::path> version_floor_path(const Context& ctx);

// The trimmed floor; nothing when the file is missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_version_floor(const Context& ctx);

// Raises the floor to max(first, max(second, floor)). Nothing is written when that is empty or already the
// stored floor byte for byte; failures leave the file as it was. Reads and rewrites are serialised in the
// process and each rewrite replaces the file whole, so a reader never meets a half-written floor.
void update_version_floor(const Context& ctx, std::string_view first, std::string_view second);

}  // namespace ov::updater
