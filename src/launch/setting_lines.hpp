// Settings files of the game folder as the graphics profile edits them: key/value lines and JSON documents.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov::launch {

using SettingLines = std::vector<std::string>;

// Lines of a text split at LF, a CR before the LF dropped, no empty line after a final LF.
SettingLines split_setting_lines(std::string_view text);

// After the settings-file checks: no file gives no lines; otherwise the UTF-8 text split at LF (a CR before
// the LF dropped, no empty line after a final LF). A read failure or invalid UTF-8 is the I/O text.
Result<SettingLines> read_setting_lines(const std::filesystem::path& path);

// The trimmed value of the first setting line (not a "#" or "!" comment, holding the separator) whose trimmed
// key equals `key`.
std::optional<std::string> find_setting_value(const SettingLines& lines, std::string_view key, char separator);
// The first matching line becomes key, separator, value; later matches are removed; no match appends it.
void set_setting_line(SettingLines& lines, std::string_view key, std::string_view value, char separator);
void remove_setting_lines(SettingLines& lines, std::string_view key, char separator);
// Lines joined by LF with a final LF (nothing for no lines), through the atomic writer.
Status write_setting_lines(const std::filesystem::path& path, const SettingLines& lines);

// After the settings-file checks: no file, or only JSON white space, gives an empty object.
Result<nlohmann::json> read_json_settings(const std::filesystem::path& path);
// Two-space indentation, keys in byte order, a final LF, through the atomic writer.
Status write_json_settings(const std::filesystem::path& path, const nlohmann::json& document);

// Fails with "Schéma Sodium incompatible: /" + the segments walked when a parent on the pointer's way exists
// but is not an object; a missing parent is fine.
Status check_sodium_schema(const nlohmann::json& document, std::string_view pointer);
// Missing parents become empty objects; the last segment is set to the value.
Status set_json_pointer(nlohmann::json& document, std::string_view pointer, nlohmann::json value);
// Removes the last segment, then every object on the way that is left empty (the root stays).
void remove_json_pointer(nlohmann::json& document, std::string_view pointer);
// The value at the pointer (RFC 6901), or nothing.
std::optional<nlohmann::json> json_pointer_value(const nlohmann::json& document, std::string_view pointer);

}  // namespace ov::launch
