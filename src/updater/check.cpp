// The update check: the command's answer, the launch-gate record it writes, and the routine the launch reuses.
#include "updater/check.hpp"

#include <chrono>
#include <mutex>

#include "app/context.hpp"
#include "platform/http/client.hpp"
#include "platform/http/clients.hpp"
#include "platform/log/log.hpp"
#include "platform/text/trim.hpp"
#include "updater/descriptor.hpp"
#include "updater/install.hpp"
#include "updater/signature.hpp"
#include "updater/version_floor.hpp"
#include "updater/versions.hpp"

namespace ov::updater {

namespace {

constexpr std::chrono::seconds kCheckTimeout{15};
constexpr std::size_t kMaxRedirects = 10;

Result<std::shared_ptr<http::Client>> build_check_client() {
  http::ClientConfig config;
  config.total_timeout = kCheckTimeout;
  // Over http the network could replay an older signed descriptor, or answer that there is no build.
  config.redirect_policy = http::follow_https_redirects_up_to(kMaxRedirects);
  return http::Client::create(std::move(config));
}

// Built on first use and kept, so that each check reuses the connections of the last; a failed build is tried
// again by the next check.
Result<std::shared_ptr<http::Client>> check_client() {
  static std::mutex mutex;
  static std::shared_ptr<http::Client> client;
  std::lock_guard lock(mutex);
  if (!client) {
    auto built = build_check_client();
    if (!built) return fail(built.error());
    client = std::move(*built);
  }
  return client;
}

// The trimmed signed minVersion, when it is not blank.
std::optional<std::string> signed_min_version(const ServerUpdate& update) {
  if (!update.min_version) return std::nullopt;
  const std::string_view t = text::trim(*update.min_version);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::string_view install_mode_name(InstallMode mode) {
  switch (mode) {
    case InstallMode::Automatic:
      return "automatic";
    case InstallMode::PackageHandoff:
      return "package-handoff";
    case InstallMode::Manual:
      break;
  }
  return "manual";
}

InstallMode install_mode_of(const UpdateMode& mode) {
  if (std::holds_alternative<AutomaticUpdate>(mode)) return InstallMode::Automatic;
  if (std::holds_alternative<PackageHandoff>(mode)) return InstallMode::PackageHandoff;
  return InstallMode::Manual;
}

nlohmann::ordered_json update_info_json(const UpdateInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["available"] = info.available;
  if (info.version) out["version"] = *info.version;
  if (info.notes) out["notes"] = *info.notes;
  if (info.url) out["url"] = *info.url;
  out["size"] = info.size;
  out["critical"] = info.critical;
  out["installMode"] = install_mode_name(info.install_mode);
  return out;
}

void store_update_state(Context& ctx, PendingUpdateInfo info) {
  *ctx.launch_gate().pending.lock() = std::move(info);
}

Result<UpdateInfo> check_for_update(Context& ctx, const InstallHost& host) {
  const std::string current = version_or_default(ctx.settings().version);
  update_version_floor(ctx, current, current);

  auto client = check_client();
  if (!client) return fail(client.error());
  const std::string platform = update_platform_name(host);
  const std::optional<ServerUpdate> update =
      OV_TRY(fetch_update_descriptor(**client, ctx.settings().launcher_api_base, platform));

  UpdateInfo info;
  if (update) {
    const bool newer = is_newer_version(update->version, current);
    const auto verdict = verify_update_manifest(*update, ctx.settings().update_public_key_hex);
    if (!verdict && newer) {
      log::warn(log::module_target("updater"), "check_for_update: signature non vérifiée, flag critical ignoré: {}",
                verdict.error().text());
    }
    const bool signed_plane = verdict && *verdict;

    PendingUpdateInfo pending;
    pending.current_version = current;
    pending.checked = true;
    if (signed_plane) pending.min_version = signed_min_version(*update);
    if (newer) {
      info.available = true;
      info.version = update->version;
      info.notes = update->changelog;
      info.url = update->url;
      info.size = update->size;
      info.critical = signed_plane && update->critical.value_or(false);
      if (info.critical) pending.critical_version = update->version;
      pending.critical = info.critical;
    }
    store_update_state(ctx, std::move(pending));
  } else {
    // No build offered any more: a critical update withdrawn by the server no longer blocks play.
    PendingUpdateInfo cleared;
    cleared.current_version = current;
    cleared.checked = true;
    store_update_state(ctx, std::move(cleared));
  }
  info.install_mode = install_mode_of(update_mode_for_install(host));
  return info;
}

}  // namespace ov::updater
