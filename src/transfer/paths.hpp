// Destinations of the download engine: a manifest path placed under the staging root, and its temporary
// sibling.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"

namespace ov::transfer {

// The absolute destination of `relative` under `root`, which is created when missing. "\" counts as "/";
// absolute paths and ".." parts are refused; an existing target comes back canonical, a missing one as joined
// to the canonical root, provided its nearest existing ancestor lies inside the root.
Result<std::filesystem::path> resolve_under_root(const std::filesystem::path& root,
                                                 std::string_view relative);

// The file `relative` names under `root`, one path for every spelling of it: resolve_under_root's answer
// with its folder resolved (links, "." and "..") as far as it exists and a trailing "/" or "." dropped, as
// sibling_tmp_path drops them. mods/c.jar, mods/c.jar/, mods/./c.jar/. and alias/c.jar (alias a link to mods)
// give one path.
Result<std::filesystem::path> resolve_destination(const std::filesystem::path& root, std::string_view relative);

// resolve_destination for many paths under one root: the root made and resolved once, and each path walked
// once below it, which gives the answer itself when no link is on the way (a link, or any other case, takes
// resolve_destination). The same answers and texts.
class DestinationResolver {
 public:
  explicit DestinationResolver(std::filesystem::path root);

  Result<std::filesystem::path> resolve(std::string_view relative) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path canonical_;  // empty when the root could not be made or resolved
  fs::UniqueFd dir_;
};

// mods/a.jar gives mods/a.jar.tmp; a destination without a plain UTF-8 last name is refused.
Result<std::filesystem::path> sibling_tmp_path(const std::filesystem::path& destination);

// Every "\" of a manifest path turned into "/".
std::string normalize_separators(std::string_view relative);

// One spelling per file: "\" as "/", empty and "." parts dropped, so that mods\a.jar\ and mods/./a.jar are
// mods/a.jar.
std::string file_key(std::string_view relative);

// A part exactly ".." between "/" separators, or a NUL byte, which the system calls would cut the path at.
bool has_traversal_part(std::string_view normalized);

using fs::canonical_path;

}  // namespace ov::transfer
