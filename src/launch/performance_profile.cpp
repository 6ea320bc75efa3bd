/*
 * Moves manifest-listed mods between the game's mods folder and a state folder beside it, so that
 * the files on disk match the chosen performance profile. apply_mod_set walks the manifest and
 * sends each usable entry to park for the low-end profile or to restore for any other. Both move a
 * file only when its SHA-256 equals the manifest's, and set a mismatching one aside in quarantine.
 * The disk is the only record of what is parked, so a repeated run finds settled files in place
 * and leaves them there.
 */
#include "launch/performance_profile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

#include "commands/file_hash.hpp"
#include "commands/platform_files.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/os_error.hpp"
#include "platform/text/trim.hpp"

namespace ov::launch {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kLaunchPlatform = "linux-x64";

// An absent or empty platform list means the entry applies everywhere; otherwise the list must
// hold this exact string.
bool takes_part(const ManifestFile& f) {
  return !f.platforms || f.platforms->empty() ||
         std::find(f.platforms->begin(), f.platforms->end(), kLaunchPlatform) != f.platforms->end();
}

// stat follows links, so a dangling link counts as absent here.
bool exists_following(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A regular file (not through a link) whose SHA-256 equals the trimmed manifest digest, ASCII case ignored.
bool matches(const stdfs::path& path, const std::string& manifest_sha256) {
  const std::string_view expected = text::trim(manifest_sha256);
  // An entry without a digest can match no file, so whatever sits at its path is quarantined
  // rather than moved.
  if (expected.empty()) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto actual = sha256_file_hex(path);
  // The lengths must agree before std::equal, which reads as many characters from the expected
  // digest as the actual one has.
  if (!actual || actual->size() != expected.size()) return false;
  return std::equal(actual->begin(), actual->end(), expected.begin(),
                    [](char a, char b) { return lower(a) == lower(b); });
}

Status rename_path(const stdfs::path& from, const stdfs::path& to) {
  // rename silently replaces a file already at the destination, which is why park and restore deal
  // with that file first.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
  return {};
}

Status remove_path(const stdfs::path& p) {
  if (::unlink(p.c_str()) != 0) return fail(last_os_error());
  return {};
}

Status make_parent(const stdfs::path& p) { return fs::create_dir_all(p.parent_path()); }

Status park(const stdfs::path& game_dir, const ManifestFile& f, const stdfs::path& active, const stdfs::path& parked) {
  if (!exists_following(active)) return {};
  if (!matches(active, f.sha256)) return quarantine_rejected_mod(game_dir, active);
  OV_TRY_VOID(make_parent(parked));
  if (exists_following(parked)) {
    // Two good copies exist, so the active one is deleted and the parked one kept.
    if (matches(parked, f.sha256)) return remove_path(active);
    OV_TRY_VOID(quarantine_rejected_mod(game_dir, parked));
  }
  return rename_path(active, parked);
}

// The mirror of park: without a parked copy it returns at once, and the active file is not even
// hashed.
Status restore(const stdfs::path& game_dir, const ManifestFile& f, const stdfs::path& active,
               const stdfs::path& parked) {
  if (!exists_following(parked)) return {};
  if (!matches(parked, f.sha256)) return quarantine_rejected_mod(game_dir, parked);
  if (exists_following(active)) {
    if (matches(active, f.sha256)) return remove_path(parked);
    OV_TRY_VOID(quarantine_rejected_mod(game_dir, active));
  }
  OV_TRY_VOID(make_parent(active));
  return rename_path(parked, active);
}

}  // namespace

stdfs::path profile_state_dir(const stdfs::path& game_dir) { return game_dir / ".ombrel-performance-profile"; }
stdfs::path rejected_mods_dir(const stdfs::path& game_dir) { return profile_state_dir(game_dir) / "rejected-mods"; }

std::int64_t reject_timestamp_nanos() {
  // A signed 64-bit nanosecond count holds dates up to 2262; the conversion saturates rather than wraps.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // The bound works out to 9223372036 seconds; from there on the result is 0, because the
  // nanosecond count could overflow.
  if (seconds < 0 || seconds >= std::numeric_limits<std::int64_t>::max() / 1'000'000'000) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

Status quarantine_rejected_mod(const stdfs::path& game_dir, const stdfs::path& path) {
  if (!exists_following(path)) return {};
  auto name = fs::file_name_utf8(path);
  if (!name || name->empty()) name = "rejected-mod.jar";
  // The time prefix keeps apart rejected files of the same name whose timestamps differ.
  const stdfs::path target = rejected_mods_dir(game_dir) / (std::to_string(reject_timestamp_nanos()) + "-" + *name);
  OV_TRY_VOID(make_parent(target));
  return rename_path(path, target);
}

Status apply_mod_set(const stdfs::path& game_dir, const std::vector<ManifestFile>& files, PerformanceProfile profile) {
  for (const ManifestFile& f : files) {
    if (!takes_part(f)) continue;
    const std::optional<std::string> name = normalize_mod_name(f.path);
    if (!name) continue;
    const stdfs::path active = game_dir / "mods" / *name;
    const stdfs::path parked = profile_state_dir(game_dir) / "disabled-mods" / *name;
    if (profile == PerformanceProfile::LowEnd) {
      // The first failure ends the walk; files already moved stay moved, and the next run carries
      // on from there.
      OV_TRY_VOID(park(game_dir, f, active, parked));
    } else {
      OV_TRY_VOID(restore(game_dir, f, active, parked));
    }
  }
  return {};
}

}  // namespace ov::launch
