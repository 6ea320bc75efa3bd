// The anti-replay floor: per-slug highest accepted manifest version, and numeric version comparison.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace ov {

class Context;

inline constexpr const char* kModpackFloorEnv = "OMBREL_MODPACK_FLOOR";

// The text before its first "+", then before its first "-", split at every "."; every part must be ASCII
// digits fitting 64 bits (leading zeros allowed). Nothing when the text is not comparable.
std::optional<std::vector<std::uint64_t>> split_version(std::string_view version);

// 1, -1 or 0 part by part (a missing part counts as 0); 2 when either text is not comparable.
int compare_versions(std::string_view a, std::string_view b);

// The slug with every character other than ASCII letters, digits, "-", "." and "_" made "_", leading and
// trailing "." removed; "default" when nothing is left.
std::string floor_file_name(std::string_view slug);

// "<app data>/.modpack-floor/<name>", or nothing without a per-user data directory. Creates nothing.
std::optional<std::filesystem::path> modpack_floor_file(const Context& ctx, std::string_view slug);

// Nothing on acceptance, else the French refusal (only when OMBREL_MODPACK_FLOOR is exactly "1" and the
// version is below the floor). An accepted comparable version at or above the floor becomes the floor.
Status enforce_modpack_floor(const Context& ctx, std::string_view slug, std::string_view version);

}  // namespace ov
