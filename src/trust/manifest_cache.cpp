/*
 * Keeps the last manifest that passed signature verification in one JSON file in the app data
 * folder, together with its platform and the time of caching. Storing verifies the raw text and
 * then writes it as a JSON string; loading checks UTF-8 and JSON, verifies the raw text again with
 * the key now in the settings, and last looks at the platform. The member names are spelled out
 * both in the field table and in the writer calls, and the two must agree or a stored file cannot
 * be loaded.
 */
#include "trust/manifest_cache.hpp"

#include "app/context.hpp"
#include "files/settings_file.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/write.hpp"
#include "platform/os_error.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"
#include "trust/platform_files.hpp"
#include "trust/signature.hpp"

namespace ov {

namespace {

constexpr const char* kCacheFile = "last-signed-manifest.json";

// The manifest is held as raw text and not as nested JSON because verification works on that text;
// writing it anew from the record could change it.
struct CachedSignedManifestFile {
  std::string platform;
  std::string manifest_raw;
  std::string cached_at;
};

constexpr json::Field<CachedSignedManifestFile> kCachedFileFields[] = {
    json::field<&CachedSignedManifestFile::platform>("platform", json::Presence::Required),
    json::field<&CachedSignedManifestFile::manifest_raw>("manifestRaw", json::Presence::Required),
    json::field<&CachedSignedManifestFile::cached_at>("cachedAt", json::Presence::Required),
};
constexpr json::RecordSpec<CachedSignedManifestFile> kCachedFileSpec{"CachedSignedManifestFile",
                                                                     kCachedFileFields};

// Found through its argument type by the JSON reader, so it has to stay in the same namespace as
// the struct.
[[maybe_unused]] const json::RecordSpec<CachedSignedManifestFile>& record_spec(
    std::type_identity<CachedSignedManifestFile>) {
  return kCachedFileSpec;
}

}  // namespace

// Creates the folder even when the caller only wants to load, so on a first run the load fails at
// the missing file and not at the folder.
Result<std::filesystem::path> last_signed_manifest_path(const Context& ctx) {
  auto dir = ctx.app_data_dir();
  if (!dir) return fail("app_data_dir unavailable: " + dir.error().text());
  OV_TRY_VOID(fs::create_dir_all(*dir));
  return *dir / kCacheFile;
}

Status cache_signed_manifest(const Context& ctx, std::string_view platform, std::string_view raw) {
  return cache_signed_manifest(ctx, platform, raw, std::chrono::system_clock::now());
}

Status cache_signed_manifest(const Context& ctx, std::string_view platform, std::string_view raw,
                             std::chrono::system_clock::time_point now) {
  // Comes before any work on the path, so a refused manifest leaves the earlier cache file as it
  // was.
  auto verified = verify_manifest_signature(raw, ctx.settings().manifest_public_key_hex);
  if (!verified) return fail(verified.error().text());
  const std::string cached_at = time::rfc3339_utc(now);
  const std::filesystem::path path = OV_TRY(last_signed_manifest_path(ctx));

  json::Writer w(json::Writer::Style::Pretty);
  // Only a size estimate: an eighth of the raw text for escaped quotes and line breaks, and 128
  // bytes for the rest. 8000 raw bytes reserve 9128.
  w.reserve(raw.size() + raw.size() / 8 + 128);
  w.begin_object()
      .key("platform")
      .string(platform)
      .key("manifestRaw")
      .string(raw)
      .key("cachedAt")
      .string(cached_at);
  w.end_object();
  const std::string text = OV_TRY(w.finish());
  // Through a temporary sibling and a rename: a torn write would leave no cache the page can read.
  return write_file_if_changed_atomic(path, text);
}

Result<CachedSignedManifest> load_cached_signed_manifest(const Context& ctx, std::string_view platform) {
  const std::filesystem::path path = OV_TRY(last_signed_manifest_path(ctx));
  auto bytes = fs::read_file(path);
  if (!bytes) return fail("Aucun manifest local signé disponible: " + os_error_text(bytes.error()));
  if (!text::is_valid_utf8(*bytes)) {
    return fail("Aucun manifest local signé disponible: stream did not contain valid UTF-8");
  }
  auto file = json::read_text<CachedSignedManifestFile>(*bytes);
  if (!file) return fail("Manifest local signé illisible: " + file.error().text());

  // Verified again because the file may have changed on disk and the key in the settings may
  // differ from the one used when storing.
  auto manifest = verify_manifest_signature(file->manifest_raw, ctx.settings().manifest_public_key_hex);
  if (!manifest) return fail("Manifest local signé refusé: " + manifest.error().text());

  // Another platform is not refused outright: the manifest still loads if at least one of its
  // files applies to the requested one. When the platforms match, the file list is not examined,
  // so even an empty one passes.
  if (file->platform != platform &&
      files_for_platform(manifest->files, platform, PerformanceProfile::Standard).empty()) {
    return fail("Manifest local signé prévu pour " + file->platform + ", aucun fichier compatible " +
                std::string(platform) + ".");
  }
  // The manifest returned is the one verification produced from manifest_raw, so the two belong
  // together.
  return CachedSignedManifest{std::move(*manifest), std::move(file->manifest_raw), std::move(file->platform),
                              std::move(file->cached_at)};
}

// The raw text goes out beside the parsed manifest because only the raw form can be verified
// again.
nlohmann::ordered_json cached_signed_manifest_to_json(const CachedSignedManifest& cached) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["manifest"] = modpack_manifest_to_json(cached.manifest);
  out["manifestRaw"] = cached.manifest_raw;
  out["platform"] = cached.platform;
  out["cachedAt"] = cached.cached_at;
  return out;
}

}  // namespace ov
