// Installing a verified update by package kind: an AppImage replaced in place, a Debian or RPM package copied to
// the user's download folder and handed to the desktop's handler.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/error.hpp"

namespace ov::updater {

// A new file beside `to`, filled from `from` with its permission bits (or `mode` when given) and flushed, then
// renamed over `to`, so a running program at `to` can be replaced. On a failure the sibling goes and `to` is
// untouched; the error is the system's text.
Status copy_file_through_sibling(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::optional<mode_t> mode = std::nullopt);

// The file operations of a replacement; tests swap them to make a step fail.
struct ReplaceSteps {
  // 0 or the errno of the failure.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Copies `from` to a new sibling of the target and renames it over the target; the error is the system's text.
  std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)> copy_over;
};
ReplaceSteps real_replace_steps();

// The backup is a hard link to the target (a copy where links fail), so the target never goes missing; the
// download is renamed over the target, or across file systems copied to a flushed sibling renamed over it.
// Whatever stood at the backup path goes first, links not followed. After a success no backup is left, nor
// after a failure that left the old file in place.
Status replace_appimage(const std::filesystem::path& download, const std::filesystem::path& target,
                        const ReplaceSteps& steps = real_replace_steps());

// The XDG_DOWNLOAD_DIR entry of a `user-dirs.dirs` text, resolved against the home folder; nothing when no
// line gives a usable value.
std::optional<std::filesystem::path> download_dir_from_user_dirs(std::string_view text,
                                                                 const std::filesystem::path& home);

// Moves the package into the user's download folder (else it stays where it is) and gives where it lies now.
// The copy goes through a new sibling renamed over the destination and is readable by all (0644), so the
// system's installer can open it.
Result<std::filesystem::path> copy_package_to_downloads(const std::filesystem::path& package);

// Runs "xdg-open <package>" from PATH and waits for it to exit.
Status open_system_installer(const std::filesystem::path& package);

}  // namespace ov::updater
