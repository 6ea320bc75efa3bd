/*
 * Turns a requested modpack path into an install folder inside the allowed roots and reports the
 * version recorded there. The requested path is confined first and must end in `current`; when no
 * such folder exists, a search of its surroundings collects recorded installs and ranks them. The
 * folder chosen is then confined in its turn, since the search picks it from what lies on disk.
 * The version query resolves the folder the same way and then reads the record in it.
 */
#include "sync/install_path.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "files/path_confinement.hpp"
#include "platform/fs/paths.hpp"
#include "platform/text/trim.hpp"
#include "sync/local_install_manifest.hpp"
#include "trust/modpack_floor.hpp"

namespace ov {

namespace stdfs = std::filesystem;

namespace {

constexpr json::Field<ModpackPathRequest> kPathRequestFields[] = {
    json::field<&ModpackPathRequest::preferred_path>("preferredPath", json::Presence::Required),
    json::field<&ModpackPathRequest::manifest_id>("manifestId", json::Presence::Required),
    json::field<&ModpackPathRequest::version>("version", json::Presence::Required),
    json::field<&ModpackPathRequest::performance_profile>("performanceProfile", json::Presence::Default),
};
constexpr json::RecordSpec<ModpackPathRequest> kPathRequestSpec{"ModpackPathRequest", kPathRequestFields};

struct FolderCandidate {
  stdfs::path folder;
  LocalInstallManifest record;
  bool id_mark = false;
  bool version_mark = false;
};

// Byte order where a text that begins with the other ranks higher: std::string's own order.
int byte_order(const std::string& a, const std::string& b) { return a < b ? -1 : (a == b ? 0 : 1); }

// > 0 when `a` ranks strictly above `b`.
int rank(const FolderCandidate& a, const FolderCandidate& b) {
  // Marks come before dates: a folder of the requested modpack updated in 2023 beats another
  // modpack's updated in 2024.
  if (a.id_mark != b.id_mark) return a.id_mark ? 1 : -1;
  if (a.version_mark != b.version_mark) return a.version_mark ? 1 : -1;
  // Compared as text, which gives time order as long as both texts share the layout the record
  // writer produces.
  if (const int by_time = byte_order(a.record.updated_at, b.record.updated_at); by_time != 0) return by_time;
  const int by_version = compare_versions(a.record.version, b.record.version);
  // A result of 2 is not a rank and must not reach the caller as "above"; the version texts' byte
  // order decides instead.
  return by_version == 2 ? byte_order(a.record.version, b.record.version) : by_version;
}

bool is_folder(const stdfs::path& p, bool follow) {
  struct stat st {};
  // Without `follow`, a link to a folder is not a folder, which keeps the search from leaving the
  // tree or looping through links.
  const int rc = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

bool status_readable(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The last component that is not empty: "a/current/" names `current`.
std::string last_name(const stdfs::path& p) {
  std::string last;
  for (const auto& part : p) {
    if (!part.empty() && part != "/") last = part.native();
  }
  return last;
}

}  // namespace

const json::RecordSpec<ModpackPathRequest>& record_spec(std::type_identity<ModpackPathRequest>) {
  return kPathRequestSpec;
}

nlohmann::ordered_json installed_modpack_version_to_json(const InstalledModpackVersion& answer) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = answer.version ? nlohmann::ordered_json(*answer.version) : nlohmann::ordered_json(nullptr);
  out["requiresSync"] = answer.requires_sync;
  return out;
}

std::optional<stdfs::path> find_existing_install(const stdfs::path& preferred, std::string_view manifest_id,
                                                 std::string_view version) {
  // Depth 0 is the preferred folder's parent, whose own record is not looked at; its subfolders
  // have depth 1 and theirs depth 2.
  std::vector<std::pair<stdfs::path, int>> pending{{preferred.parent_path(), 0}};
  std::vector<FolderCandidate> candidates;
  while (!pending.empty()) {
    auto [folder, depth] = std::move(pending.back());
    pending.pop_back();
    if (depth >= 1) {
      if (auto record = read_local_install_manifest(folder / kLocalInstallManifestName)) {
        FolderCandidate c{folder, std::move(*record)};
        c.id_mark = c.record.manifest_id == manifest_id;
        // The version counts only within the requested modpack: another modpack that happens to be
        // at the same version gains nothing by it.
        c.version_mark = c.id_mark && c.record.version == version;
        candidates.push_back(std::move(c));
        // A folder with a readable record is an install, so its subfolders are not searched.
        continue;
      }
      if (depth == 2) continue;
    }
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    // A folder that cannot be listed is skipped; the search goes on with the others.
    if (ec) continue;
    for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      if (is_folder(it->path(), false)) pending.emplace_back(it->path(), depth + 1);
    }
  }
  if (candidates.empty()) return std::nullopt;
  const FolderCandidate* best = &candidates.front();
  for (const FolderCandidate& c : candidates) {
    if (rank(c, *best) > 0) best = &c;
  }
  return best->folder;
}

Result<std::string> resolve_modpack_install_path(const Context& ctx, const ModpackPathRequest& request) {
  const stdfs::path preferred = OV_TRY(resolve_allowed_path(ctx, request.preferred_path, false));
  if (last_name(preferred) != "current") return fail(kNotCurrentFolder);
  stdfs::path chosen = preferred;
  // Links are followed here, so a `current` that links to an existing folder is used as it stands
  // and no search runs.
  if (!is_folder(preferred, true)) {
    chosen = find_existing_install(preferred, request.manifest_id, request.version).value_or(preferred);
  }
  // The chosen folder may not exist yet, as before a first install, so whether its status can be
  // read is passed along.
  const stdfs::path confined = OV_TRY(resolve_allowed_path(ctx, chosen.native(), status_readable(chosen)));
  return fs::path_to_lossy(confined);
}

Result<InstalledModpackVersion> installed_modpack_version(const Context& ctx, const ModpackPathRequest& request) {
  const stdfs::path folder = OV_TRY(resolve_modpack_install_path(ctx, request));
  // No folder means nothing is installed: no version and no sync required. A folder whose record
  // is unreadable, blank or another modpack's also gives no version, but does require one.
  if (!status_readable(folder)) return InstalledModpackVersion{std::nullopt, false};
  const auto record = read_local_install_manifest(folder / kLocalInstallManifestName);
  if (!record || record->manifest_id != request.manifest_id || text::trim(record->version).empty()) {
    return InstalledModpackVersion{std::nullopt, true};
  }
  // Only the profile sets the flag. With 1.2 recorded, 1.3 requested and equal profiles, the
  // answer is 1.2 and false, leaving the version comparison to the caller.
  return InstalledModpackVersion{record->version, record->content_profile != request.performance_profile};
}

}  // namespace ov
