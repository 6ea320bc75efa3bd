// Free space of the file system that holds a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/error.hpp"

namespace ov::sysinfo {

// The bytes available to unprivileged users (available blocks times fragment size) on the file system of the
// path's nearest existing ancestor, symbolic links followed and the ancestor canonicalised when it can be.
// Asking that file system itself answers for the one actually mounted there, also under stacked mounts.
// Nothing when no ancestor exists or the file system cannot be asked.
std::optional<std::uint64_t> available_space_for_path(const std::filesystem::path& path);

// The free bytes of the disk holding the path or its nearest existing ancestor; a relative path is taken from
// the current directory.
Result<std::uint64_t> check_disk_space_bytes(std::string_view path);

}  // namespace ov::sysinfo
