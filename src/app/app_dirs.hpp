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

// The folders of the app data directory.
inline constexpr std::string_view kCacheFolder = "cache";
inline constexpr std::string_view kModpacksFolder = "modpacks";
inline constexpr std::string_view kProfilesFolder = "profiles";
inline constexpr std::string_view kLogsFolder = "logs";
inline constexpr std::string_view kJavaFolder = "java";

// The managed Java 21: java/21 in the app data directory.
std::filesystem::path managed_java_dir(const std::filesystem::path& app_data_dir);

}  // namespace ov
