// The version JSON of the launch and its inheritsFrom chain, merged into one value, and its asset index id.
#include "launch/mod_loader/version_chain.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launch/library_versions.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/json/json_util.hpp"
#include "platform/os_error.hpp"

namespace ov::mod_loader {

using Json = nlohmann::json;

namespace {

// The child over the parent, its libraries appended to the parent's as they are.
Json merge_fields(Json parent, Json child) {
  // The result is an object whatever comes in: a parent of another type is replaced by an empty
  // object, and a child of another type changes nothing.
  Json result = parent.is_object() ? std::move(parent) : Json::object();
  if (!child.is_object()) return result;
  for (auto& [key, value] : child.items()) {
    if (key == "libraries") {
      Json libraries = Json::array();
      auto own = result.find("libraries");
      // The child's entries must come after the parent's, because the last entry of a library
      // decides its version. A list that is not an array counts as empty on either side.
      if (own != result.end() && own->is_array()) libraries = std::move(*own);
      if (value.is_array()) {
        for (auto& library : value) libraries.push_back(std::move(library));
      }
      result["libraries"] = std::move(libraries);
    } else if (key == "arguments") {
      Json arguments = Json::object();
      auto own = result.find("arguments");
      if (own != result.end() && own->is_object()) arguments = std::move(*own);
      // The parent's arguments come first: "-Da=1" under a child's "-Db=2" gives both in that
      // order. The parent's other keys stay, while only these two are read from the child.
      for (const char* kind : {"jvm", "game"}) {
        Json combined = Json::array();
        auto taken = arguments.find(kind);
        if (taken != arguments.end()) {
          if (taken->is_array()) combined = std::move(*taken);
          // Taken out here and put back only when something was gathered, so that an empty or
          // malformed list leaves no key behind.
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
        // One level only: a parent {"id":"5","url":"a"} under a child {"url":"b"} gives id "5" and
        // url "b", while an object nested deeper is replaced whole.
        for (auto& [inner_key, inner] : value.items()) (*own)[inner_key] = std::move(inner);
      } else {
        result[key] = std::move(value);
      }
    }
  }
  return result;
}

void keep_one_version_of_each_library(Json& version) {
  if (!version.is_object()) return;
  auto libraries = version.find("libraries");
  if (libraries != version.end() && libraries->is_array()) {
    // get_ref gives the stored array itself, so entries removed from it leave the version JSON
    // too.
    launch::keep_one_version_of_each_library(libraries->get_ref<Json::array_t&>());
  }
}

}  // namespace

// The id is used as written. read_version checks the launch's id before calling this, and the
// chain loader checks each parent's.
std::filesystem::path version_json_path(const std::filesystem::path& install_dir, const std::string& id) {
  return install_dir / "versions" / id / (id + ".json");
}

bool is_plain_version_name(std::string_view name) {
  // ".." is refused anywhere in the name, so "1..2" does not pass either.
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<Json> load_version_json_chain(const std::filesystem::path& install_dir, const std::string& id,
                                     std::set<std::string>& visited) {
  // Walked child first and merged from the root down, so that no chain is deep enough to exhaust the stack.
  std::vector<Json> chain;
  std::string next = id;
  while (true) {
    // insert reports false for an id seen before, so A, B, A stops at the second A. Ids the caller
    // already put in the set are refused too.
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
    // The parent's id was copied out above, because this move empties the value.
    chain.push_back(std::move(*value));
    // A version without a text `inheritsFrom` is the root and ends the walk.
    if (!parent) break;
    if (!is_plain_version_name(*parent))
      return fail("Version parente invalide dans le version JSON: " + *parent);
    next = std::move(*parent);
  }
  // Libraries are appended level by level and sorted out once, so the merge stays linear in the chain's
  // libraries.
  Json merged = std::move(chain.back());
  chain.pop_back();
  // With C inheriting from B and B from A, the list was [C, B, A]: A is the starting value, then B
  // and last C are merged over it, so the launch version has the final word.
  while (!chain.empty()) {
    merged = merge_fields(std::move(merged), std::move(chain.back()));
    chain.pop_back();
  }
  // Also needed for a chain of one file, whose own list can name a library twice.
  keep_one_version_of_each_library(merged);
  return merged;
}

Result<Json> load_version_profile(const std::filesystem::path& install_dir, const std::string& id) {
  // A fresh set for each call, so that ids of an earlier load are not taken for a cycle.
  std::set<std::string> visited;
  auto chain = load_version_json_chain(install_dir, id, visited);
  if (!chain) return fail(chain.error().text());
  return chain;
}

// Merges a single pair. Folding a whole chain with it would sort out the libraries at each level,
// which is why the chain loader calls merge_fields instead.
Json merge_version_json(Json parent, Json child) {
  Json merged = merge_fields(std::move(parent), std::move(child));
  keep_one_version_of_each_library(merged);
  return merged;
}

std::string asset_index_id(const Json& version) {
  if (!version.is_object()) return "legacy";
  auto index = version.find("assetIndex");
  // An `assetIndex` without a text id falls through to `assets`. The result is not checked here,
  // and with_asset_index does so before it names a file with it.
  if (index != version.end() && index->is_object()) {
    auto id = index->find("id");
    if (id != index->end() && id->is_string()) return id->get<std::string>();
  }
  auto assets = version.find("assets");
  if (assets != version.end() && assets->is_string()) return assets->get<std::string>();
  return "legacy";
}

}  // namespace ov::mod_loader
