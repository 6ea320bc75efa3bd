// One version of each library in a version JSON's list, whether the list is one file's or a merged chain's.
#include "launch/library_versions.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "launch/library_resolver.hpp"

namespace ov::launch {
namespace {

using Json = nlohmann::json;

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class V>
using KeyMap = std::unordered_map<std::string, V, KeyHash, std::equal_to<>>;

// What the walk from the end has met so far, that is, what comes later in the list.
struct LaterLibraries {
  KeyMap<std::string> winners;                    // key: the version of its last allowed entry
  KeyMap<std::set<std::string>> native_versions;  // "group:artifact": versions of its native jars kept

  const std::string* winner(std::string_view key) const {
    auto found = winners.find(key);
    return found == winners.end() ? nullptr : &found->second;
  }

  // A declaration whose plain artifact a later entry moved to another version, with no native jar of that
  // artifact coming in at another version either: its natives would not match the classes.
  bool leaves_with_its_artifact(const LibraryCoordinate& declaration) const {
    const std::string* plain = winner(declaration.artifact());
    if (!plain || *plain == declaration.version) return false;
    auto natives = native_versions.find(declaration.artifact());
    if (natives == native_versions.end()) return true;
    for (const std::string& version : natives->second) {
      if (version != declaration.version) return false;
    }
    return true;
  }
};

// Whether the entry stays; records what it decides for the entries before it.
bool library_stays(const Json& library, LaterLibraries& later) {
  const std::optional<LibraryCoordinate> coordinate = library_coordinate(library);
  if (!coordinate) return true;
  if (coordinate->natives_declaration && later.leaves_with_its_artifact(*coordinate)) return false;
  const bool allowed = rules_allow(library, kRulesOs, kRulesArch);
  if (const std::string* winner = later.winner(coordinate->key)) {
    if (*winner != coordinate->version) return false;
  } else if (allowed) {
    later.winners.emplace(coordinate->key, coordinate->version);
  } else {
    return true;  // refused here, it decides nothing
  }
  if (allowed && coordinate->native_jar) {
    later.native_versions[std::string(coordinate->artifact())].insert(coordinate->version);
  }
  return true;
}

}  // namespace

void keep_one_version_of_each_library(Json::array_t& libraries) {
  LaterLibraries later;
  std::vector<bool> kept(libraries.size());
  for (std::size_t i = libraries.size(); i-- > 0;) kept[i] = library_stays(libraries[i], later);
  std::size_t next = 0;
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    if (!kept[i]) continue;
    if (next != i) libraries[next] = std::move(libraries[i]);
    ++next;
  }
  libraries.resize(next);
}

}  // namespace ov::launch
