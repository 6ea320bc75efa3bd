// The version JSON's libraries as files: platform rules, Maven paths, class path entries and native libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov::launch {

// Every rules evaluation of the launch is made for this platform.
inline constexpr std::string_view kRulesOs = "linux";
inline constexpr std::string_view kRulesArch = "x64";

// Whether the value's `rules` allow the platform: none allows, an empty list refuses, otherwise the last
// matching rule decides (no match refuses). Rules naming features never match.
bool rules_allow(const nlohmann::json& value, std::string_view os, std::string_view arch);

// "g.r:a:v[:c]" to "g/r/a/v/a-v[-c].jar"; nothing with fewer than three pieces.
std::optional<std::string> maven_coordinate_to_path(std::string_view coordinate);

// What names a library in a version JSON and across the JSONs of a chain: its key, "group:artifact" with the
// classifier after one more ':' when there is one (a natives declaration's is its Linux classifier), and its
// version. Nothing without a Maven name, or for a natives declaration with no Linux classifier.
struct LibraryCoordinate {
  std::string key;
  std::string version;
  std::size_t artifact_size = 0;     // of the "group:artifact" that starts the key
  bool natives_declaration = false;  // the older way: a `natives` object beside the name
  bool native_jar = false;           // a jar the extraction selects: a declaration or "natives-linux"

  std::string_view artifact() const { return std::string_view(key).substr(0, artifact_size); }
};
std::optional<LibraryCoordinate> library_coordinate(const nlohmann::json& library);

// The class path libraries, relative to the libraries folder, in order; native entries are left out, and a
// path that would name a file outside the folder (absolute, "..", NUL) is refused.
Result<std::vector<std::string>> resolve_library_paths(const nlohmann::json& version);

struct LibraryFiles {
  std::vector<std::filesystem::path> existing;  // canonical where it can be, first occurrence only
  std::vector<std::filesystem::path> missing;
};
LibraryFiles collect_library_files(const std::vector<std::string>& relative_paths,
                                   const std::filesystem::path& libraries_dir);

// Paths as lossy UTF-8 joined with ":".
std::string join_classpath(const std::vector<std::filesystem::path>& paths);

// The most that one extraction writes in all: a game's natives weigh a few MiB, a jar whose entries share
// one stream could write without end.
inline constexpr std::uint64_t kMaxNativesBytes = std::uint64_t{256} << 20;
inline constexpr std::string_view kNativesTooLargePrefix =
    "Bibliothèques natives trop volumineuses : plus de ";

// kNativesTooLargePrefix + the bound + the rest of the refusal.
std::string natives_too_large_text(std::uint64_t limit);

// Recreates the natives folder from the selected native jars, flat; nothing is touched when no jar is
// selected, or when a jar's path would lead out of the libraries folder (refused as the class path is). The
// count of files written; refused with natives_too_large_text once more than `max_bytes` would be written.
Result<std::size_t> extract_natives(const nlohmann::json& version, const std::filesystem::path& install_dir,
                                    const std::filesystem::path& libraries_dir,
                                    const std::filesystem::path& natives_dir,
                                    std::uint64_t max_bytes = kMaxNativesBytes);

}  // namespace ov::launch
