// The "${name}" values of one launch, the version JSON's argument lists, their substitution, and the Java
// version check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch/launch_request.hpp"
#include "platform/error.hpp"
#include "trust/manifest.hpp"

namespace ov::launch {

inline constexpr std::uint32_t kSupportedJavaMajor = 21;

// Keys are stored in their placeholder form, "${name}".
using PlaceholderMap = std::map<std::string, std::string, std::less<>>;

// Stores under "${name}", or under the text itself when it already has that form.
void insert_placeholder(PlaceholderMap& map, std::string_view name_or_key, std::string value);

struct PlaceholderInputs {
  std::filesystem::path game_dir;
  std::filesystem::path assets_root;
  std::string asset_index_id;
  std::filesystem::path libraries_dir;
  std::filesystem::path natives_dir;
  std::string version_id;
};

PlaceholderMap build_placeholder_map(const ModpackManifest& manifest, const AuthState& auth,
                                     const PlaceholderInputs& inputs);

// `arguments.<kind>` when it is an array (even empty), else for "game" the words of `minecraftArguments`.
std::vector<std::string> collect_version_arguments(const nlohmann::json& version, std::string_view kind);

// The kernel's bounds on the program a launch starts: one argument with its terminating NUL fits in 128 KiB
// (MAX_ARG_STRLEN), and the program path, the arguments and the environment, each with its NUL and its
// pointer, in a quarter of the default 8 MiB stack.
inline constexpr std::size_t kMaxArgumentBytes = (std::size_t{128} << 10) - 1;
inline constexpr std::size_t kMaxCommandLineBytes = std::size_t{2} << 20;
inline constexpr std::string_view kArgumentTooLongText =
    "Argument de lancement trop long après remplacement des variables (plus de 131071 octets) — lancement "
    "annulé.";
inline constexpr std::string_view kCommandLineTooLongText =
    "Ligne de commande du jeu trop longue (plus de 2097152 octets) — lancement annulé.";

// Up to 8 passes over the map; placeholders without a value stay as written. An argument that would grow
// past kMaxArgumentBytes is refused before it is built.
Result<std::string> substitute_placeholders(const PlaceholderMap& map, std::string argument);

// Each argument as above, and the list refused once it would pass kMaxCommandLineBytes in all.
Result<std::vector<std::string>> substitute_all(const PlaceholderMap& map,
                                                std::vector<std::string> arguments);

// Nothing, or the refusal text.
std::optional<std::string> check_java_version(std::uint32_t required_major, std::optional<std::uint32_t> probed);

// The manifest's refusal with the version JSON's javaVersion.majorVersion when it is above the Java this
// launcher provides: the JVM would stop at once on the game's own arguments. Nothing otherwise, and nothing
// when the JSON names no whole number at or above zero.
std::optional<std::string> version_java_refusal(const nlohmann::json& version);

}  // namespace ov::launch
