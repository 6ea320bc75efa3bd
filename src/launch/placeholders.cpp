// The "${name}" values of one launch, the version JSON's argument lists, their substitution, and the Java
// version check.
#include "launch/placeholders.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "launch/library_resolver.hpp"
#include "platform/fs/paths.hpp"
#include "platform/text/replace.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov::launch {

// "auth_uuid" and "${auth_uuid}" reach the same entry, and a later value replaces an earlier one.
void insert_placeholder(PlaceholderMap& map, std::string_view name_or_key, std::string value) {
  // The length test comes first because back() must not be called on an empty name.
  const bool is_key = name_or_key.size() >= 3 && name_or_key.substr(0, 2) == "${" && name_or_key.back() == '}';
  std::string key = is_key ? std::string(name_or_key) : "${" + std::string(name_or_key) + "}";
  map.insert_or_assign(std::move(key), std::move(value));
}

PlaceholderMap build_placeholder_map(const ModpackManifest& manifest, const AuthState& auth,
                                     const PlaceholderInputs& in) {
  const bool microsoft = auth.mode == "microsoft";
  const bool custom = auth.mode == "custom";
  PlaceholderMap map;
  auto put = [&map](std::string_view name, std::string value) { insert_placeholder(map, name, std::move(value)); };
  // Trimming only decides whether the Microsoft name is blank; the name itself is passed on
  // untrimmed.
  put("auth_player_name",
      microsoft && !text::trim(auth.username).empty() ? auth.username : auth.offline_username);
  put("auth_uuid", auth.uuid);
  // Stays "offline" for any other mode, and also when the chosen mode carries no token.
  std::string token = "offline";
  if (microsoft && auth.access_token) token = *auth.access_token;
  if (custom && auth.custom_token) token = *auth.custom_token;
  put("auth_access_token", std::move(token));
  // An empty value still replaces its placeholder, whereas a missing entry would leave the
  // "${...}" text in the argument.
  put("auth_xuid", microsoft ? auth.xuid.value_or("") : "");
  put("clientid", microsoft ? auth.client_id.value_or("") : "");
  put("user_type", microsoft ? auth.user_type.value_or("msa") : "legacy");
  put("version_name", in.version_id);
  put("version_type", manifest.channel);
  put("game_directory", fs::path_to_lossy(in.game_dir));
  put("assets_root", fs::path_to_lossy(in.assets_root));
  put("game_assets", fs::path_to_lossy(in.assets_root));
  put("assets_index_name", in.asset_index_id);
  put("library_directory", fs::path_to_lossy(in.libraries_dir));
  put("natives_directory", fs::path_to_lossy(in.natives_dir));
  put("launcher_name", "Ombrel Vale Launcher");
  put("launcher_version", manifest.version);
  put("resolution_width", "854");
  put("resolution_height", "480");
  put("quickPlayPath", "quickPlayPath");
  put("quickPlaySingleplayer", "quickPlaySingleplayer");
  put("quickPlayMultiplayer", fmt::format("{}:{}", manifest.server.host, manifest.server.port));
  put("quickPlayRealms", "quickPlayRealms");
  return map;
}

// A version with only the legacy string yields an empty list, not an error, for any kind other
// than "game".
std::vector<std::string> collect_version_arguments(const nlohmann::json& version, std::string_view kind) {
  std::vector<std::string> out;
  if (version.is_object()) {
    auto arguments = version.find("arguments");
    if (arguments != version.end() && arguments->is_object()) {
      auto list = arguments->find(kind);
      if (list != arguments->end() && list->is_array()) {
        for (const auto& element : *list) {
          // An entry refused for this system and architecture is dropped with all its values.
          if (!rules_allow(element, kRulesOs, kRulesArch)) continue;
          if (element.is_string()) {
            out.push_back(element.get<std::string>());
          } else if (element.is_object()) {
            auto value = element.find("value");
            if (value == element.end()) continue;
            if (value->is_string()) {
              out.push_back(value->get<std::string>());
            } else if (value->is_array()) {
              for (const auto& item : *value) {
                if (item.is_string()) out.push_back(item.get<std::string>());
              }
            }
          }
        }
        // Returning here even when nothing was collected keeps the legacy string from being mixed
        // with the newer list.
        return out;
      }
    }
    auto legacy = version.find("minecraftArguments");
    if (kind == "game" && legacy != version.end() && legacy->is_string()) {
      const std::string& words = legacy->get_ref<const std::string&>();
      std::string word;
      // Steps by whole UTF-8 sequences so that a multi-byte space is recognised; invalid bytes
      // stay in the word. Quotes have no special meaning, so a quoted text with a space in it
      // becomes two arguments.
      for (std::size_t i = 0; i < words.size();) {
        bool valid = false;
        char32_t code_point = 0;
        const std::size_t length = text::utf8_sequence_length(words, i, &valid, &code_point);
        if (valid && text::is_unicode_white_space(code_point)) {
          // exchange empties the word for the next one, and the emptiness test makes a run of
          // spaces act as one separator.
          if (!word.empty()) out.push_back(std::exchange(word, {}));
        } else {
          word.append(words, i, length);
        }
        i += length;
      }
      // The last word has no space after it to push it out.
      if (!word.empty()) out.push_back(std::move(word));
    }
  }
  return out;
}

namespace {

// Counts without overlap, so "aa" occurs twice in "aaaa". The needle must not be empty, or the
// search would never advance; the caller's key test ensures that.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

// False, with the text left as it was, as soon as a replacement would take it past `limit` bytes: the size is
// known before anything is allocated.
bool substitute_within(const PlaceholderMap& map, std::string& argument, std::size_t limit) {
  // Besides refusing an oversized input, this establishes size <= limit, which the unsigned
  // subtraction below relies on.
  if (argument.size() > limit) return false;
  if (argument.find("${") == std::string::npos) return true;
  // A value may itself contain placeholders, hence the repeated passes. Keys are visited in sorted
  // order, so a value naming an earlier key is resolved only in the next pass. The cap ends cycles
  // such as "${a}" to "${b}" and back.
  for (int pass = 0; pass < 8; ++pass) {
    bool replaced = false;
    for (const auto& [key, value] : map) {
      // A value no longer than its key cannot make the argument grow, so it needs no size check.
      if (key.empty() || value.size() <= key.size()) {
        replaced |= text::replace_all(argument, key, value);
        continue;
      }
      const std::size_t hits = count_occurrences(argument, key);
      if (hits == 0) continue;
      const std::size_t growth = value.size() - key.size();
      // Dividing the room left avoids the overflow that multiplying growth by hits could cause.
      // With a limit of 100, a size of 90 and 3 hits, 10 / 3 gives 3: a growth of 3 ends at 99 and
      // passes, a growth of 4 would reach 102 and is refused.
      if (growth > (limit - argument.size()) / hits) return false;
      replaced |= text::replace_all(argument, key, value);
    }
    if (!replaced) break;
  }
  return true;
}

std::string java_requirement_refusal(std::uint64_t required) {
  return fmt::format(
      "Ce modpack demande Java {}, incompatible avec cette version du launcher qui prend uniquement en charge "
      "Java {}.",
      required, kSupportedJavaMajor);
}

}  // namespace

Result<std::string> substitute_placeholders(const PlaceholderMap& map, std::string argument) {
  if (!substitute_within(map, argument, kMaxArgumentBytes)) return fail(std::string(kArgumentTooLongText));
  return argument;
}

Result<std::vector<std::string>> substitute_all(const PlaceholderMap& map,
                                                std::vector<std::string> arguments) {
  std::size_t used = 0;
  for (auto& argument : arguments) {
    // Cannot wrap below zero, since each argument is held to what was left before it was added.
    const std::size_t left = kMaxCommandLineBytes - used;
    if (!substitute_within(map, argument, std::min(kMaxArgumentBytes, left))) {
      // The smaller bound picks the message: with 2000000 bytes used, 97152 remain, so an argument
      // of 100000 bytes is reported as a command line that is too long.
      return fail(std::string(left < kMaxArgumentBytes ? kCommandLineTooLongText : kArgumentTooLongText));
    }
    used += argument.size();
  }
  return arguments;
}

std::optional<std::string> check_java_version(std::uint32_t required, std::optional<std::uint32_t> probed) {
  const std::uint32_t supported = kSupportedJavaMajor;
  // The requirement is tested before the probe, so an unsupported one is reported even when the
  // installed Java could not be identified.
  if (required != supported) return java_requirement_refusal(required);
  // An unknown version is refused, not assumed to fit.
  if (!probed) {
    return fmt::format("Impossible de vérifier la version Java configurée. Ce launcher nécessite exactement Java {}.",
                       supported);
  }
  if (*probed != supported) {
    return fmt::format(
        "Ce launcher nécessite exactement Java {}. Java {} détecté — l'installation automatique de Java {} est "
        "requise.",
        supported, *probed, supported);
  }
  return std::nullopt;
}

std::optional<std::string> version_java_refusal(const nlohmann::json& version) {
  if (!version.is_object()) return std::nullopt;
  auto java = version.find("javaVersion");
  if (java == version.end() || !java->is_object()) return std::nullopt;
  auto major = java->find("majorVersion");
  // A whole number at or above zero reads as unsigned; a negative or fractional one asks for nothing.
  if (major == java->end() || !major->is_number_unsigned()) return std::nullopt;
  // Kept at 64 bits because narrowing to 32 would turn 4294967317 into 21 and let it through.
  const auto required = major->get<std::uint64_t>();
  // Looser than check_java_version, which wants equality: here 17 and 21 pass and 22 is refused.
  if (required <= kSupportedJavaMajor) return std::nullopt;
  return java_requirement_refusal(required);
}

}  // namespace ov::launch
