// Where the launcher keeps its data: the per-user data directory and the app data directory in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ov {

// "HOME" when set and not empty, else the account's entry in the user database; nothing when neither gives one.
std::optional<std::filesystem::path> home_dir();

// "XDG_DATA_HOME" when set and absolute, otherwise the home directory ("HOME", else the account's
// entry in the user database) joined with ".local/share"; nothing when no home can be found.
std::optional<std::filesystem::path> user_data_dir();

// user_data_dir() joined with the bundle identifier.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);

}  // namespace ov
