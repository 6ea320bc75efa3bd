// The download of a missing asset index named by the merged version JSON.
#pragma once

#include <cstddef>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov::launch {

// Real indexes are far below 1 MiB; a larger body is refused before it is held whole.
inline constexpr std::size_t kAssetIndexMaxBytes = 64u << 20;

// Does nothing when the index path exists or the version names no `assetIndex.url`. Otherwise fetches the url
// (https on any of the 8 trusted hosts, no redirect, 30 s), checks its `sha1` when one is given and writes the
// index atomically. Every failure leaves no file at the index path.
Status download_asset_index(const std::filesystem::path& index_path, const nlohmann::json& version);

}  // namespace ov::launch
