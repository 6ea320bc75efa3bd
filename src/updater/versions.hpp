// Launcher version texts: parsing, the comparison the self-update uses, and the choices built on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::updater {

enum class VersionOrder { Less, Equal, Greater, NotComparable };

// The numeric parts before any "+" and then "-" suffix; nothing when a part is empty, not ASCII digits or
// above 64 bits.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view version);

// a against b, part by part, a missing part counting as 0. Neither text is trimmed.
VersionOrder compare_update_versions(std::string_view a, std::string_view b);

// Greater, or not comparable and different byte for byte.
bool is_newer_version(std::string_view offered, std::string_view current);

// The greater of the two trimmed texts; an empty one loses, and a tie or a text that does not parse keeps a.
std::string max_version(std::string_view a, std::string_view b);

// No floor or a blank one passes; else the trimmed offer must be Greater than the trimmed floor or not
// comparable with it.
bool passes_version_floor(std::string_view offered, const std::optional<std::string>& floor);

}  // namespace ov::updater
