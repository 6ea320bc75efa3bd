// The mod set of a performance profile: parking, restoring and rejecting Distant Horizons jars.
#include "sync/mod_set.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "files/file_hash.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "trust/platform_files.hpp"

namespace ov {
namespace {

namespace stdfs = std::filesystem;

const std::string kPerformanceProfileLog = log::module_target("launch::performance_profile");
constexpr std::size_t kKeptRejects = 8;

// A missing or empty platform list means the file is for every platform; otherwise the list must
// hold exactly "linux-x64".
bool for_this_platform(const ManifestFile& file) {
  if (!file.platforms || file.platforms->empty()) return true;
  return std::find(file.platforms->begin(), file.platforms->end(), "linux-x64") != file.platforms->end();
}

// stat follows links, so a link whose target is gone counts as missing, as does a path that cannot
// be examined.
bool exists_following(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Every failure counts as "does not match": a link, a folder, a missing or unreadable file.
bool copy_matches(const stdfs::path& path, std::string_view manifest_sha256) {
  // Whitespace around the manifest's digest is ignored. A blank digest matches no file, so the
  // callers then treat the copy as a reject.
  const std::string_view expected = text::trim(manifest_sha256);
  if (expected.empty()) return false;
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a named
  // pipe. The type check and the hash then use this same descriptor, so both concern the same file
  // even if the path is replaced meanwhile.
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const Result<std::string> actual = sha256_fd_hex(fd.get());
  return actual && text::equals_ignoring_ascii_case(*actual, expected);
}

Status rename_path(const stdfs::path& from, const stdfs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Status unlink_path(const stdfs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Status create_parent(const stdfs::path& path) { return fs::create_dir_all(path.parent_path()); }

// Names of the folder's entries, or nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const stdfs::path& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

// Moves the active jar to the parked place, but only once its digest matches; an active copy that
// differs is quarantined and the parked one is left alone. Without an active copy there is nothing
// to do.
Status place_low_end(const stdfs::path& game_dir, const std::string& sha256, const stdfs::path& active,
                     const stdfs::path& parked) {
  if (!exists_following(active)) return {};
  if (!copy_matches(active, sha256)) return quarantine_rejected_mod(game_dir, active);
  OV_TRY_VOID(create_parent(parked));
  if (exists_following(parked)) {
    // Both places hold the verified jar, so the active one is a duplicate and deleting it
    // completes the parking.
    if (copy_matches(parked, sha256)) return unlink_path(active);
    // A parked copy with another digest is set aside first, because the rename below would
    // silently replace it.
    OV_TRY_VOID(quarantine_rejected_mod(game_dir, parked));
  }
  return rename_path(active, parked);
}

// Mirror of place_low_end with the parked jar as the source. Without a parked copy it returns at
// once, so the active jar's digest is not checked here.
Status place_standard(const stdfs::path& game_dir, const std::string& sha256, const stdfs::path& active,
                      const stdfs::path& parked) {
  if (!exists_following(parked)) return {};
  if (!copy_matches(parked, sha256)) return quarantine_rejected_mod(game_dir, parked);
  if (exists_following(active)) {
    // The active jar is already the right one, so only the parked duplicate has to go.
    if (copy_matches(active, sha256)) return unlink_path(parked);
    OV_TRY_VOID(quarantine_rejected_mod(game_dir, active));
  }
  OV_TRY_VOID(create_parent(active));
  return rename_path(parked, active);
}

// Deletes entries of the parking folder whose names the manifest does not give. Failures are only
// logged, so a leftover, or a subfolder that unlink refuses, does not fail the profile change.
void clear_obsolete_parked(const stdfs::path& disabled, const std::set<std::string>& parked_names) {
  const auto names = list_names(disabled);
  if (!names) return;
  for (const auto& raw : *names) {
    // The lossy form serves only the comparison with the manifest's UTF-8 names; the path to
    // delete is built from the raw bytes, so it still reaches an entry with an undecodable name.
    if (parked_names.count(text::to_lossy_utf8(raw))) continue;
    const stdfs::path entry = disabled / raw;
    if (::unlink(entry.c_str()) != 0) {
      log::warn(kPerformanceProfileLog, "Cache de mod obsolète non supprimé ({}): {}",
                fs::path_to_lossy(entry), last_os_error_text());
    }
  }
}

void prune_rejects(const stdfs::path& dir) {
  auto names = list_names(dir);
  if (!names || names->size() <= kKeptRejects) return;
  // Names begin with a nanosecond count, so sorting puts the oldest first; those stamped 0 come
  // before current ones and go first.
  std::sort(names->begin(), names->end());
  // With 11 entries, i runs over 0, 1 and 2 and the last 8 stay. A failed unlink is ignored, and
  // the entry is tried again on the next call.
  for (std::size_t i = 0; i + kKeptRejects < names->size(); ++i) ::unlink((dir / (*names)[i]).c_str());
}

}  // namespace

stdfs::path profile_state_dir(const stdfs::path& game_dir) { return game_dir / ".ombrel-performance-profile"; }
stdfs::path rejected_mods_dir(const stdfs::path& game_dir) { return profile_state_dir(game_dir) / "rejected-mods"; }
stdfs::path rejected_snapshots_dir(const stdfs::path& game_dir) {
  return profile_state_dir(game_dir) / "rejected-snapshots";
}

std::int64_t reject_timestamp_nanos() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // Seconds first, so that a far clock cannot overflow the conversion itself.
  const auto secs = duration_cast<seconds>(since).count();
  // The limit is 9223372036 seconds. That second itself is refused too, because its fraction could
  // pass the 64-bit maximum once in nanoseconds.
  constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (secs < 0 || secs >= kMaxSecs) return 0;
  return duration_cast<nanoseconds>(since).count();
}

Status quarantine_rejected_mod(const stdfs::path& game_dir, const stdfs::path& path) {
  if (!exists_following(path)) return {};
  // Used when the path's own file name cannot be had as UTF-8, so the target still gets a name.
  std::string name = "rejected-mod.jar";
  if (auto own = fs::file_name_utf8(path)) name = *own;
  // The time prefix keeps rejects of the same jar apart and gives prune_rejects its order: "a.jar"
  // rejected at count 1700 becomes "1700-a.jar".
  const stdfs::path target = rejected_mods_dir(game_dir) / (std::to_string(reject_timestamp_nanos()) + "-" + name);
  OV_TRY_VOID(fs::create_dir_all(target.parent_path()));
  return rename_path(path, target);
}

Status apply_mod_set(const stdfs::path& game_dir, const std::vector<ManifestFile>& files,
                     PerformanceProfile profile) {
  struct Managed {
    std::string name;
    // Points into the caller's `files`, which stays unchanged for the whole call.
    const ManifestFile* file;
  };
  std::set<std::string> parked_names;
  std::vector<Managed> managed;
  for (const auto& file : files) {
    if (!for_this_platform(file)) continue;
    auto name = normalize_mod_name(file.path);
    // normalize_mod_name answers nothing for a path that is not a Distant Horizons jar directly in
    // "mods/", so other mods are not touched here.
    if (!name) continue;
    // Names are recorded for both profiles, so a jar the manifest still lists survives the
    // clearing below. One listed only for another platform was skipped above, and its parked copy
    // is dropped.
    parked_names.insert(*name);
    managed.push_back({*name, &file});
  }

  const stdfs::path disabled = profile_state_dir(game_dir) / "disabled-mods";
  for (const auto& mod : managed) {
    const stdfs::path active = game_dir / "mods" / mod.name;
    const stdfs::path parked = disabled / mod.name;
    if (profile == PerformanceProfile::LowEnd) {
      OV_TRY_VOID(place_low_end(game_dir, mod.file->sha256, active, parked));
    } else {
      OV_TRY_VOID(place_standard(game_dir, mod.file->sha256, active, parked));
    }
  }

  // Reached only when each jar was placed, since a failed placement returns earlier. The clearing
  // and pruning have no result to check, so the call succeeds whatever they could delete.
  clear_obsolete_parked(disabled, parked_names);
  prune_rejects(rejected_mods_dir(game_dir));
  prune_rejects(rejected_snapshots_dir(game_dir));
  return {};
}

}  // namespace ov
