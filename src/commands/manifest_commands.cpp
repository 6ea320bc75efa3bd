/*
 * Two command bodies that obtain a manifest from the trust subsystem and convert it to JSON; an
 * error from there becomes the command's error.
 */
#include "commands/manifest_commands.hpp"

#include "app/context.hpp"
#include "trust/bootstrap.hpp"
#include "trust/manifest_cache.hpp"

namespace ov::commands {

Result<nlohmann::ordered_json> load_cached_signed_manifest(Context& ctx, const Args& args) {
  const CachedSignedManifest cached = OV_TRY(ov::load_cached_signed_manifest(ctx, args.string("platform")));
  return cached_signed_manifest_to_json(cached);
}

Result<nlohmann::ordered_json> fetch_bootstrap_manifest(Context& ctx, const Args&) {
  // The API base comes from the settings, not from the page's arguments.
  const BootstrapManifest manifest = OV_TRY(ov::fetch_bootstrap_manifest(ctx.settings().launcher_api_base));
  return bootstrap_manifest_to_json(manifest);
}

}  // namespace ov::commands
