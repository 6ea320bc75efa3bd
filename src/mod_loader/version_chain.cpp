// The version JSON of the launch and its inheritsFrom chain, merged into one value, and its asset index id.
#include "mod_loader/version_chain.hpp"

#include "platform/fs/paths.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/json/json_util.hpp"
#include "platform/os_error.hpp"

namespace ov::mod_loader {

using nlohmann::json;

// Builds one version description from a chain of files, where each names its parent in
// inheritsFrom. Loading recurses to the root ancestor first, then merges each child over the
// result on the way back, so the version asked for has the last word. One visited set is shared
// along the whole chain and must start empty for each new one. The asset index is then read from
// the merged value, so an id inherited from a parent counts.
std::filesystem::path version_json_path(const std::filesystem::path& install_dir, const std::string& id) {
  return install_dir / "versions" / id / (id + ".json");
}

Result<json> load_version_json_chain(const std::filesystem::path& install_dir, const std::string& id,
                                     std::set<std::string>& visited) {
  // The id is recorded before its file is read. If A inherits from B and B from A, the third call
  // finds A already present and fails, where it would otherwise recurse without end.
  if (!visited.insert(id).second) return fail("Cycle détecté dans la chaîne inheritsFrom: " + id);
  const std::filesystem::path path = version_json_path(install_dir, id);
  const std::string shown = fs::path_to_lossy(path);
  auto text = fs::read_file(path);
  if (!text) return fail(Error("Lecture du version JSON impossible: " + shown, os_error(text.error())));
  auto value = ov::json::parse_bounded(*text);
  if (!value) return fail(Error("JSON invalide: " + shown, value.error()));
  // A root that is not an object, or an inheritsFrom that is not a string, ends the chain, and the
  // value is returned as it is.
  if (value->is_object()) {
    auto parent_id = value->find("inheritsFrom");
    if (parent_id != value->end() && parent_id->is_string()) {
      json parent = OV_TRY(load_version_json_chain(install_dir, parent_id->get<std::string>(), visited));
      return merge_version_json(std::move(parent), std::move(*value));
    }
  }
  return std::move(*value);
}

Result<json> load_version_profile(const std::filesystem::path& install_dir, const std::string& id) {
  std::set<std::string> visited;
  auto chain = load_version_json_chain(install_dir, id, visited);
  // Rebuilds the error from its text, which drops the cause attached while reading or parsing.
  if (!chain) return fail(chain.error().text());
  return chain;
}

json merge_version_json(json parent, json child) {
  // A parent that is not an object counts as empty, and a child that is not one changes nothing.
  json result = parent.is_object() ? std::move(parent) : json::object();
  if (!child.is_object()) return result;
  for (auto& [key, value] : child.items()) {
    if (key == "libraries") {
      json libraries = json::array();
      auto own = result.find("libraries");
      if (own != result.end() && own->is_array()) libraries = std::move(*own);
      if (value.is_array()) {
        // Parent entries come first and duplicates stay: [a, b] with child [b, c] gives [a, b, b,
        // c]. A child value that is not an array leaves the parent's list as it was.
        for (auto& library : value) libraries.push_back(std::move(library));
      }
      result["libraries"] = std::move(libraries);
    } else if (key == "arguments") {
      json arguments = json::object();
      auto own = result.find("arguments");
      if (own != result.end() && own->is_object()) arguments = std::move(*own);
      // Only these two lists are taken from the child; other keys of its `arguments` are ignored,
      // while the parent's own stay.
      for (const char* kind : {"jvm", "game"}) {
        json combined = json::array();
        auto taken = arguments.find(kind);
        if (taken != arguments.end()) {
          if (taken->is_array()) combined = std::move(*taken);
          // The old key goes before the list is rebuilt, so an empty list, or a parent value that
          // is no array, leaves no key behind.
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
        // Inner values are replaced whole. Parent {"id":"1","url":"u"} with child {"id":"2"} gives
        // {"id":"2","url":"u"}.
        for (auto& [inner_key, inner] : value.items()) (*own)[inner_key] = std::move(inner);
      } else {
        result[key] = std::move(value);
      }
    }
  }
  return result;
}

std::string asset_index_id(const json& version) {
  if (!version.is_object()) return "legacy";
  auto index = version.find("assetIndex");
  if (index != version.end() && index->is_object()) {
    auto id = index->find("id");
    // An assetIndex without a string id does not end the search; `assets` is tried next.
    if (id != index->end() && id->is_string()) return id->get<std::string>();
  }
  auto assets = version.find("assets");
  if (assets != version.end() && assets->is_string()) return assets->get<std::string>();
  return "legacy";
}

}  // namespace ov::mod_loader
