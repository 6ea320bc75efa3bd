// The game's own options file: finding it, and reading the language the player chose in the game.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace ov {

class Context;

// The options file to read for `path` (links followed): the path when it is a regular file; when nothing is
// there, its backup sibling ".<name>.ombrel.bak" when that is a regular file; otherwise nothing.
std::optional<std::filesystem::path> options_file_if_regular(const std::filesystem::path& path);

// The value of the first "lang:" line whose trimmed value is 1 to 12 of 0-9, a-z and "_", read from the file
// that options_file_if_regular chooses; nothing when it cannot be read as UTF-8 or holds no such line.
std::optional<std::string> parse_options_lang(const std::filesystem::path& path);

// With a game folder that is not blank: the language of its options.txt once the folder is confined (a
// refusal is no language). Otherwise the language of the most recently modified options.txt one to three
// folders below "modpacks" of the app data directory. Fails only when there is no app data directory.
Result<std::optional<std::string>> detect_game_language(const Context& ctx,
                                                        const std::optional<std::string>& game_dir);

}  // namespace ov
