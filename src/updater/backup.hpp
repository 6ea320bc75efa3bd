// Backups of the running launcher during an update: the copy beside it, stale copies, tree copies, and the
// restore.
#pragma once

#include <filesystem>

#include "platform/error.hpp"

namespace ov::updater {

// The base with its extension replaced by "old" (a leading dot is no extension): /opt/launcher gives
// /opt/launcher.old, /x/App.dir gives /x/App.old.
std::filesystem::path launcher_backup_path(const std::filesystem::path& base);

// Removes an earlier backup, then copies the source (a file, or a folder tree) to the backup path. The empty
// path when nothing was copied (no source, or a copy that failed, logged); an error only when the earlier
// backup cannot be removed.
Result<std::filesystem::path> create_launcher_backup(const std::filesystem::path& base,
                                                     const std::filesystem::path& source);

// Removes the entries beside the base named N.old, N.bak, N.old-* or N.bak-* (N its last component); never
// fails.
void cleanup_old_launcher_backups(const std::filesystem::path& base);

// Copies a tree into the destination (made as needed, merged into when it exists), links followed, files
// with their permission bits. The first failure ends it; what was copied stays.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// Contents and permission bits; the destination is created or truncated, or with `Create::New` made new
// without following a link (nothing may stand there). The error is the system's text.
enum class Create { OrTruncate, New };
Status copy_file_with_mode(const std::filesystem::path& source, const std::filesystem::path& destination,
                           Create create = Create::OrTruncate);

// Puts the backup back at the target: a folder tree replaces the target folder, a file goes through a sibling
// renamed over the target. The backup is removed afterwards.
Status restore_launcher_backup(const std::filesystem::path& backup, const std::filesystem::path& target);

}  // namespace ov::updater
