// The signed-manifest cache: the last manifest a sync accepted, kept on disk and verified again on reading.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "trust/manifest.hpp"

namespace ov {

class Context;

struct CachedSignedManifest {
  ModpackManifest manifest;  // read from the verified `manifest_raw`
  std::string manifest_raw;
  std::string platform;   // as recorded, not as requested
  std::string cached_at;  // as recorded
};

// "<app data>/last-signed-manifest.json"; creates the app data directory. "app_data_dir unavailable: unknown
// path" without a per-user data directory, else the system's text when the folder cannot be made.
Result<std::filesystem::path> last_signed_manifest_path(const Context& ctx);

// Verifies the raw text (its error unchanged), then writes {platform, manifestRaw, cachedAt} pretty-printed.
Status cache_signed_manifest(const Context& ctx, std::string_view platform, std::string_view raw);
Status cache_signed_manifest(const Context& ctx, std::string_view platform, std::string_view raw,
                             std::chrono::system_clock::time_point now);

// Reads the cache, verifies it again (the floor is not applied) and accepts it for the recorded platform or
// for one that at least one of its files applies to.
Result<CachedSignedManifest> load_cached_signed_manifest(const Context& ctx, std::string_view platform);

// {manifest, manifestRaw, platform, cachedAt}, the manifest in its declaration order.
nlohmann::ordered_json cached_signed_manifest_to_json(const CachedSignedManifest& cached);

}  // namespace ov
