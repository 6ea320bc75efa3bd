// Settings and state files: type checks, repair of interrupted writes, and the atomic writer.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace ov {

// (".<name>.ombrel.tmp", ".<name>.ombrel.bak") beside the path; the name is "settings" when the last component
// is not a plain UTF-8 name. "Chemin sans parent: " + path for "/" and "".
Result<std::pair<std::filesystem::path, std::filesystem::path>> sibling_temp_paths(const std::filesystem::path& path);

// Refuses a target or sibling that is neither a regular file nor a symbolic link, restores the backup sibling over
// a missing target (or deletes it when the target exists), and deletes a leftover temporary sibling.
Status check_settings_file(const std::filesystem::path& path);

// Fails when the path itself is a symbolic link; a path that cannot be examined passes.
Status refuse_symlink_target(const std::filesystem::path& path);

// Writes nothing when the target already holds `bytes`; otherwise writes a temporary sibling, flushes it, renames
// it over the target and flushes the folder. The target always holds its old or its complete new content.
Status write_file_if_changed_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ov
