// Path semantics of our own: component-wise prefixes, parents, names, and metadata without hidden following.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace ov::fs {

// The native bytes of the path through lossy UTF-8, for texts shown to the player.
std::string path_to_lossy(const std::filesystem::path& path);

// Components of a path: "/" first for an absolute path, then each name between separators. Repeated and
// trailing separators are ignored, and so is "." after the first component ("a/./b" is a, b; "./a" is ., a).
std::vector<std::string> path_components(const std::filesystem::path& path);

// The path without its last component. Nothing for "/" and ""; "foo" gives "", "/foo" gives "/", "a/.." gives
// "a".
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

// The last component when it is a plain name (not "..", ".", "/") valid as UTF-8.
std::optional<std::string> file_name_utf8(const std::filesystem::path& path);

// Whole-component prefix: "/a/games2" does not start with "/a/games"; "/" is a prefix of every absolute path.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);

bool has_parent_dir_component(const std::filesystem::path& path);

enum class Follow { Links, NoLinks };

// The path itself or its closest ancestor whose metadata can be read (stat or lstat); nothing when the walk
// reaches a path without a parent or the empty path first.
std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path,
                                                               Follow follow);

enum class FileKind { Missing, Regular, Directory, Symlink, Other };

// Missing for ENOENT and ENOTDIR; any other failure is the system's error text.
Result<FileKind> lstat_kind(const std::filesystem::path& path);
Result<FileKind> stat_kind(const std::filesystem::path& path);
bool is_symlink(const std::filesystem::path& path);

// realpath(3): links, "." and ".." resolved; the path must exist. Fails with the system's text.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace ov::fs
