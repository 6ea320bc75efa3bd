// The Quillon mod's client configuration: `locale.force_french` kept false, the file's own layout untouched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.hpp"

namespace ov::game_options {

enum class ConfigPresence { Absent, Present };

// Absent when nothing is there, Present for a regular file (links not followed); any other kind is refused.
Result<ConfigPresence> check_mod_client_config_regular(const std::filesystem::path& path);

// Nothing when the file is absent, else its whole text.
Result<std::optional<std::string>> read_mod_client_config(const std::filesystem::path& path);

// The text with `locale.force_french` set to false, edited in place at the spans the TOML parser reports, or
// nothing when it already is false. Refuses a document that does not parse, a `locale` that is not a table and
// a `force_french` that is not a boolean; and refuses its own edit unless the edited text parses to the same
// document with only that key changed or added.
Result<std::optional<std::string>> force_french_disabled(std::string_view text);

// config/quillon/client.toml under the game folder, seeded from config/quillon-client.toml when missing. The
// guarded paths are never followed when they are links.
Status edit_mod_client_config(const std::filesystem::path& game_dir);

}  // namespace ov::game_options
