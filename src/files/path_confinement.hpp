// Confinement of the paths the page sends to the app data directory and the player's install root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov {

class Context;

// The store file whose settings hold the install root, in the app data directory, and its rolling backup.
inline constexpr std::string_view kStoreFileName = "ombrel-vale-launcher.json";
inline constexpr std::string_view kStoreBackupFileName = "ombrel-vale-launcher.json.bak";

// The canonical absolute form of `path` when it lies inside the app data directory or the install root (roots
// found afresh at each call); a missing tail is kept as written below its deepest existing folder. Refuses
// any ".." component before touching the disk. The French error texts are shown to the player unchanged.
Result<std::filesystem::path> resolve_allowed_path(const Context& ctx, std::string_view path,
                                                   bool must_exist);

// The refusal of a path outside the allowed folders, naming the path as received.
std::string outside_allowed_roots_text(std::string_view received);

// settings.general.installRoot of the store file on disk, trimmed; nothing when unset, blank or unreadable.
// A missing store file is read from its backup, from which the store recovers.
std::optional<std::string> read_install_root(const Context& ctx);

}  // namespace ov
