/*
 * Tells from a path's text whether it belongs to the player; the obsolete-file cleanup asks this
 * before it deletes. is_user_owned_path tries the options file first, then the first segment
 * against the folders, then the whole path against the root files. Everything works on views of
 * the caller's string, without copying it.
 */
#include "sync/player_paths.hpp"

#include <array>
#include <string_view>

#include "platform/text/ascii.hpp"

namespace ov {

namespace {

constexpr std::array<std::string_view, 11> kPlayerFolders = {
    "logs",       "saves",       "xaero",       "local",         "config",        "schematics",
    "journeymap", "shaderpacks", "screenshots", "resourcepacks", "crash-reports",
};
constexpr std::array<std::string_view, 5> kPlayerRootFiles = {
    "options.txt", "servers.dat", "optionsof.txt", "usernamecache.json", "realms_persistence.json",
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool is_options_txt(std::string_view path) {
  // Checked first because the loop drops empty parts and would lose the leading separator.
  if (!path.empty() && is_separator(path[0])) return false;
  // The one plain name or ".." left once "." parts and empty ones between separators vanish.
  std::string_view name;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      // A second real part means the file is not at the root: "./options.txt" passes,
      // "sub/options.txt" stops here.
      if (!name.empty()) return false;
      name = part;
    }
    start = end + 1;
  }
  if (name.empty() || name == "..") return false;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return text::equals_ignoring_ascii_case(name, "options.txt");
}

bool is_user_owned_path(std::string_view path) {
  if (is_options_txt(path)) return true;
  // With no separator, `cut` reaches the end and the whole path is the first segment, so "saves"
  // itself matches.
  std::size_t cut = 0;
  while (cut < path.size() && !is_separator(path[cut])) ++cut;
  const std::string_view first = path.substr(0, cut);
  for (const std::string_view folder : kPlayerFolders) {
    if (text::equals_ignoring_ascii_case(first, folder)) return true;
  }
  // The root files hold no separator, so a path with one never matches.
  for (const std::string_view file : kPlayerRootFiles) {
    if (text::equals_ignoring_ascii_case(path, file)) return true;
  }
  return false;
}

}  // namespace ov
