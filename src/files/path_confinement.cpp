/*
 * Decides whether a received path may be used, and returns the canonical form that was checked.
 * Each call first refuses ".." and NUL, then prepares the app folder, collects the canonical
 * roots, and reduces the path to a canonical candidate that must lie under one of them. The
 * install root comes from the store file on disk. A path that does not exist yet is placed through
 * its deepest existing ancestor, so links in the existing part are resolved before the comparison.
 */
#include "files/path_confinement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_dirs.hpp"
#include "app/context.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/json_util.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov {

std::string outside_allowed_roots_text(std::string_view received) {
  return std::string("Chemin hors des dossiers autorisés du launcher: ") + std::string(received) +
         ". Le chemin doit être dans le répertoire du launcher ou le dossier d'installation choisi.";
}

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kOutsideRoots = "Chemin hors des dossiers autorisés du launcher: ";

tl::unexpected<Error> outside_every_root(std::string_view received) {
  return fail(outside_allowed_roots_text(received));
}

// Follows links, so a dangling link counts as absent, and so does a path that stat cannot reach,
// such as one below a folder without search permission.
bool can_examine(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool exists_unfollowed(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool same_components(const stdfs::path& a, const stdfs::path& b) {
  return fs::path_components(a) == fs::path_components(b);
}

// A missing key or a wrong type at any level gives nothing. For example,
// {"settings":{"general":{"installRoot":" /games/ov "}}} gives "/games/ov".
std::optional<std::string> install_root_of(const std::string& bytes) {
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  auto doc = json::parse_bounded(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto settings = doc->find("settings");
  if (settings == doc->end() || !settings->is_object()) return std::nullopt;
  const auto general = settings->find("general");
  if (general == settings->end() || !general->is_object()) return std::nullopt;
  const auto root = general->find("installRoot");
  if (root == general->end() || !root->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(root->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The candidate for a path that cannot be examined: its deepest existing ancestor, canonical, with the rest
// of the path joined below it as written.
Result<stdfs::path> candidate_below_ancestor(const stdfs::path& path, std::string_view received) {
  const std::optional<stdfs::path> ancestor = fs::nearest_existing_ancestor(path, fs::Follow::Links);
  if (!ancestor) return fail(kOutsideRoots + std::string(received));
  const std::vector<std::string> all = fs::path_components(path);
  // Both paths are split by the same function, so this count is also the index of the first
  // missing component: for /data/packs/new/mods with only /data/packs present, all[kept] is "new".
  const std::size_t kept = fs::path_components(*ancestor).size();

  // The first missing component exists unfollowed only as a link that leads nowhere (dangling or looping):
  // whatever is later created through it could land anywhere, so it is refused like a path outside the roots.
  if (kept < all.size() && exists_unfollowed(*ancestor / all[kept])) {
    return outside_every_root(received);
  }

  // Links in the existing part are resolved here, so a folder link inside a root that leads
  // elsewhere yields a candidate at its real place, which the caller's root check then refuses.
  auto canonical = fs::canonical_path(*ancestor);
  if (!canonical) {
    return fail("Chemin parent inaccessible: " + fs::path_to_lossy(*ancestor) + " (" +
                canonical.error().text() + ")");
  }
  stdfs::path candidate = std::move(*canonical);
  for (std::size_t i = kept; i < all.size(); ++i) candidate /= all[i];
  return candidate;
}

}  // namespace

std::optional<std::string> read_install_root(const Context& ctx) {
  const auto app_dir = ctx.app_data_dir();
  if (!app_dir) return std::nullopt;
  auto bytes = fs::read_file(*app_dir / kStoreFileName);
  // Only a missing store leads to the backup. One that exists but cannot be read or parsed gives
  // no install root, which leaves the app data directory as the only possible root.
  if (!bytes && bytes.error() == ENOENT) bytes = fs::read_file(*app_dir / kStoreBackupFileName);
  if (!bytes) return std::nullopt;
  return install_root_of(*bytes);
}

Result<stdfs::path> resolve_allowed_path(const Context& ctx, std::string_view received, bool must_exist) {
  const stdfs::path path{std::string(received)};
  // A missing tail is later joined as written, so a ".." in it would defeat the root check:
  // root/new/../../x starts with root by components, yet names something outside it.
  if (fs::has_parent_dir_component(path)) {
    return fail("Chemin refusé (remontée '..' interdite): " + std::string(received));
  }
  // The system would read the text only up to the NUL byte, so it names no file of its own.
  if (received.find('\0') != std::string_view::npos) {
    return fail("Chemin inaccessible: " + std::string(received) + " (" + os_error_text(EINVAL) + ")");
  }

  const auto app_dir = ctx.app_data_dir();
  if (!app_dir) return fail("app_data_dir unavailable: " + app_dir.error().text());
  // The app folder must exist before its canonical form can be taken, so failing to create it ends
  // the call. The subfolders are attempted without checking, as no root is built from them.
  OV_TRY_VOID(fs::create_dir_all(*app_dir));
  for (std::string_view folder : {kJavaFolder, kModpacksFolder, kProfilesFolder, kCacheFolder, kLogsFolder}) {
    (void)fs::create_dir_all(*app_dir / folder);
  }

  std::vector<stdfs::path> roots;
  if (auto canonical = fs::canonical_path(*app_dir)) roots.push_back(std::move(*canonical));
  if (const auto install_root = read_install_root(ctx)) {
    if (auto canonical = fs::canonical_path(stdfs::path(*install_root))) {
      // Every absolute path starts with "/", so accepting it as a root would switch confinement
      // off. The test uses the canonical form, which also catches a link leading to "/".
      if (!fs::parent_of(*canonical)) {
        log::warn(
            log::kCommands,
            "installRoot persisté = racine du système ({}) — ignoré comme racine de confinement (sécu F4).",
            fs::path_to_lossy(*canonical));
      } else if (roots.empty() || !same_components(roots.front(), *canonical)) {
        roots.push_back(std::move(*canonical));
      }
    }
  }
  if (roots.empty()) return fail("Aucune racine autorisée disponible pour la confinement des chemins.");

  const bool exists = can_examine(path);
  if (must_exist && !exists) return fail("Le chemin n'existe pas: " + std::string(received));

  stdfs::path candidate;
  if (exists) {
    auto canonical = fs::canonical_path(path);
    if (!canonical) {
      return fail("Chemin inaccessible: " + std::string(received) + " (" + canonical.error().text() + ")");
    }
    candidate = std::move(*canonical);
  } else {
    candidate = OV_TRY(candidate_below_ancestor(path, received));
  }

  for (const stdfs::path& root : roots) {
    // Whole components are compared, not characters: with the root /data/ov, /data/ov/mods passes
    // but /data/ov2 does not.
    if (fs::starts_with_components(candidate, root)) return candidate;
  }
  return outside_every_root(received);
}

}  // namespace ov
