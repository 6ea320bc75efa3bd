// The version JSON of the launch and its inheritsFrom chain, merged into one value, and its asset index id.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov::mod_loader {

// `versions/<id>/<id>.json` under the install folder.
std::filesystem::path version_json_path(const std::filesystem::path& install_dir, const std::string& id);

// The merged chain; the error is the loading step's text alone, without its cause.
Result<nlohmann::json> load_version_profile(const std::filesystem::path& install_dir, const std::string& id);

// Loads the parents first and merges each child over them; the visited set refuses cycles.
Result<nlohmann::json> load_version_json_chain(const std::filesystem::path& install_dir, const std::string& id,
                                               std::set<std::string>& visited);

// The child over the parent: libraries appended, "jvm" and "game" arguments appended, other objects merged one
// level deep, everything else replaced.
nlohmann::json merge_version_json(nlohmann::json parent, nlohmann::json child);

// assetIndex.id, else assets, else "legacy".
std::string asset_index_id(const nlohmann::json& version);

}  // namespace ov::mod_loader
