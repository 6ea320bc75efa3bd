// The launcher's first-run defaults in the game's options.txt; the player's own lines are kept.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace ov::game_options {

// Appends key + ":" + value unless a line begins with key + ":" (exact bytes).
void ensure_option_default(std::vector<std::string>& lines, std::string_view key, std::string_view value);

// The five defaults in their order, and a guiScale of 0 turned into 2; written only when the bytes change.
Status apply_options_defaults(const std::filesystem::path& game_dir);

}  // namespace ov::game_options
