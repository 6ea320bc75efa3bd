// Folders on the player's desktop: opening one in the file manager, picking one in a dialog.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov {

class Context;

// Confines the path and hands a folder to xdg-open; anything but a folder is refused.
Status open_directory_path(const Context& ctx, std::string_view path);

// The folder the player chose, or nothing when cancelled; tries zenity, kdialog, yad.
Result<std::optional<std::string>> pick_directory_choice();

}  // namespace ov
