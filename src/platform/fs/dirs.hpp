// Folder creation with the host's semantics: all missing parents, mode 0777 before the umask.
#pragma once

#include <filesystem>

#include "platform/error.hpp"

namespace ov::fs {

// An existing folder is fine; anything else in the way fails with the system's text.
Status create_dir_all(const std::filesystem::path& path);

// The same for the player's install folder, which a setting can move: a folder that is read-only, refused or
// on a full disk fails with the French text that names it and advises another install folder.
Status create_install_dir_all(const std::filesystem::path& path);

}  // namespace ov::fs
