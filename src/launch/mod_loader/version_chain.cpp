// The version JSON of the launch and its inheritsFrom chain, merged into one value, and its asset index id.
#include "launch/mod_loader/version_chain.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launch/library_resolver.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/json/json_util.hpp"
#include "platform/os_error.hpp"

namespace ov::mod_loader {

using Json = nlohmann::json;

namespace {

// The "group:artifact" that every key of a Maven name starts with; empty without one.
std::string_view group_and_artifact(const Json& library) {
  auto name = library.is_object() ? library.find("name") : library.end();
  if (name == library.end() || !name->is_string()) return {};
  const std::string_view text = name->get_ref<const std::string&>();
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  return second == std::string_view::npos ? std::string_view{} : text.substr(0, second);
}

// One version of each library goes on the class path, the most derived JSON's: the parent's entries that the
// child names at another version leave. A child entry refused on this platform displaces nothing, and the
// same coordinates twice both stay, the class path taking the first.
void drop_displaced_libraries(Json& parent_libraries, const Json& child_libraries) {
  std::map<std::string, std::set<std::string>> versions_by_key;
  // Looked at first, so that the parent's other entries cost a lookup and no parse.
  std::set<std::string, std::less<>> named;
  for (const Json& library : child_libraries) {
    if (!launch::rules_allow(library, launch::kRulesOs, launch::kRulesArch)) continue;
    if (auto coordinate = launch::library_coordinate(library)) {
      versions_by_key[coordinate->key].insert(coordinate->version);
      named.emplace(group_and_artifact(library));
    }
  }
  if (named.empty()) return;
  std::erase_if(parent_libraries.get_ref<Json::array_t&>(), [&](const Json& library) {
    if (named.count(group_and_artifact(library)) == 0) return false;
    auto coordinate = launch::library_coordinate(library);
    if (!coordinate) return false;
    auto child = versions_by_key.find(coordinate->key);
    return child != versions_by_key.end() && child->second.count(coordinate->version) == 0;
  });
}

}  // namespace

std::filesystem::path version_json_path(const std::filesystem::path& install_dir, const std::string& id) {
  return install_dir / "versions" / id / (id + ".json");
}

bool is_plain_version_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<Json> load_version_json_chain(const std::filesystem::path& install_dir, const std::string& id,
                                     std::set<std::string>& visited) {
  // Walked child first and merged from the root down, so that no chain is deep enough to exhaust the stack.
  std::vector<Json> chain;
  std::string next = id;
  while (true) {
    if (!visited.insert(next).second) return fail("Cycle détecté dans la chaîne inheritsFrom: " + next);
    const std::filesystem::path path = version_json_path(install_dir, next);
    const std::string shown = fs::path_to_lossy(path);
    auto text = fs::read_file(path);
    if (!text) return fail(Error("Lecture du version JSON impossible: " + shown, os_error(text.error())));
    auto value = ov::json::parse_bounded(*text);
    if (!value) return fail(Error("JSON invalide: " + shown, value.error()));
    std::optional<std::string> parent;
    if (value->is_object()) {
      auto parent_id = value->find("inheritsFrom");
      if (parent_id != value->end() && parent_id->is_string()) parent = parent_id->get<std::string>();
    }
    chain.push_back(std::move(*value));
    if (!parent) break;
    if (!is_plain_version_name(*parent))
      return fail("Version parente invalide dans le version JSON: " + *parent);
    next = std::move(*parent);
  }
  Json merged = std::move(chain.back());
  chain.pop_back();
  while (!chain.empty()) {
    merged = merge_version_json(std::move(merged), std::move(chain.back()));
    chain.pop_back();
  }
  return merged;
}

Result<Json> load_version_profile(const std::filesystem::path& install_dir, const std::string& id) {
  std::set<std::string> visited;
  auto chain = load_version_json_chain(install_dir, id, visited);
  if (!chain) return fail(chain.error().text());
  return chain;
}

Json merge_version_json(Json parent, Json child) {
  Json result = parent.is_object() ? std::move(parent) : Json::object();
  if (!child.is_object()) return result;
  for (auto& [key, value] : child.items()) {
    if (key == "libraries") {
      Json libraries = Json::array();
      auto own = result.find("libraries");
      if (own != result.end() && own->is_array()) libraries = std::move(*own);
      if (value.is_array()) {
        drop_displaced_libraries(libraries, value);
        for (auto& library : value) libraries.push_back(std::move(library));
      }
      result["libraries"] = std::move(libraries);
    } else if (key == "arguments") {
      Json arguments = Json::object();
      auto own = result.find("arguments");
      if (own != result.end() && own->is_object()) arguments = std::move(*own);
      for (const char* kind : {"jvm", "game"}) {
        Json combined = Json::array();
        auto taken = arguments.find(kind);
        if (taken != arguments.end()) {
          if (taken->is_array()) combined = std::move(*taken);
          arguments.erase(taken);
        }
        if (value.is_object()) {
          auto added = value.find(kind);
          if (added != value.end() && added->is_array()) {
            for (auto& argument : *added) combined.push_back(std::move(argument));
          }
        }
        if (!combined.empty()) arguments[kind] = std::move(combined);
      }
      result["arguments"] = std::move(arguments);
    } else {
      auto own = result.find(key);
      if (own != result.end() && own->is_object() && value.is_object()) {
        for (auto& [inner_key, inner] : value.items()) (*own)[inner_key] = std::move(inner);
      } else {
        result[key] = std::move(value);
      }
    }
  }
  return result;
}

std::string asset_index_id(const Json& version) {
  if (!version.is_object()) return "legacy";
  auto index = version.find("assetIndex");
  if (index != version.end() && index->is_object()) {
    auto id = index->find("id");
    if (id != index->end() && id->is_string()) return id->get<std::string>();
  }
  auto assets = version.find("assets");
  if (assets != version.end() && assets->is_string()) return assets->get<std::string>();
  return "legacy";
}

}  // namespace ov::mod_loader
