// The version JSON of the launch and its inheritsFrom chain, merged into one value, and its asset index id.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov::mod_loader {

// `versions/<id>/<id>.json` under the install folder.
std::filesystem::path version_json_path(const std::filesystem::path& install_dir, const std::string& id);

// A version id, parent or asset index id that names one file below its folder: no separator ("/" or "\\"),
// no "..", no NUL.
bool is_plain_version_name(std::string_view name);

// The merged chain; the error is the loading step's text alone, without its cause.
Result<nlohmann::json> load_version_profile(const std::filesystem::path& install_dir, const std::string& id);

// Loads the parents first and merges each child over them, then keeps one version of each library; the
// visited set refuses cycles, and a parent that is not a plain version name is refused before it is read.
Result<nlohmann::json> load_version_json_chain(const std::filesystem::path& install_dir, const std::string& id,
                                               std::set<std::string>& visited);

// The child over the parent: libraries appended, then one version of each library kept (the later entry's,
// see keep_one_version_of_each_library), "jvm" and "game" arguments appended, other objects merged one level
// deep, everything else replaced.
nlohmann::json merge_version_json(nlohmann::json parent, nlohmann::json child);

// assetIndex.id, else assets, else "legacy".
std::string asset_index_id(const nlohmann::json& version);

}  // namespace ov::mod_loader
