// Which install paths are the player's: the options file, the player's folders and root files.
#pragma once

#include <string_view>

namespace ov {

// True for the game's options file at the install root: "\" read as "/", "." parts and repeated separators
// ignored, trailing dots and spaces dropped, ASCII case ignored. "/options.txt" and "sub/options.txt" are not.
bool is_options_txt(std::string_view path);

// True for the options file, anything under one of the player's top-level folders (first segment) and the
// player's root files (whole path), compared ASCII-lowered with "\" read as "/". "./config/x" is not.
bool is_user_owned_path(std::string_view path);

}  // namespace ov
