/*
 * Moves jars under "mods" that the manifest does not allow into a time-stamped folder, keeping
 * their relative paths. quarantine_unlisted_mods builds the allowed set, has walk_dir collect the
 * jars, and only then starts moving, so the renames do not disturb the listing. A jar that cannot
 * be moved is noted in the outcome and the rest go on; a folder that cannot be read fails the call
 * before any move.
 */
#include "sync/quarantine.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <system_error>

#include <fmt/core.h>

#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"
#include "transfer/paths.hpp"
#include "trust/platform_files.hpp"

namespace ov {

namespace stdfs = std::filesystem;

namespace {

bool is_jar_name(const std::string& name) {
  const auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden file without an extension, so ".jar" is no jar, while
  // "a.JAR" is one.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  return ext.size() == 3 && text::is_valid_utf8(ext) && text::ascii_lower(ext) == "jar";
}

std::set<std::string> allowed_jars(const std::vector<ManifestFile>& files, PerformanceProfile profile) {
  std::set<std::string> allowed;
  for (const ManifestFile& f : files) {
    // Leaving these jars out of the allowed set is what gets active Distant Horizons copies
    // quarantined under the low-end profile.
    if (profile == PerformanceProfile::LowEnd && normalize_mod_name(f.path)) continue;
    // Lowered here and again at the lookup, so a jar whose name differs from the manifest only in
    // ASCII case stays in place.
    std::string path = text::ascii_lower(transfer::normalize_separators(f.path));
    if (path.starts_with("mods/") && path.ends_with(".jar")) allowed.insert(std::move(path));
  }
  return allowed;
}

// Precise to the second and zero-padded, so stamp folders sort by time. Two runs within one second
// share a folder, and free_target settles equal names.
std::string utc_stamp() {
  const time::UtcTime t = time::utc_time(std::chrono::system_clock::now());
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Makes each component of `rel` below `base` a real folder: one that is a link or no folder fails with
// ENOTDIR rather than being followed.
Status make_real_dirs(const stdfs::path& base, const stdfs::path& rel) {
  stdfs::path at = base;
  for (const auto& part : rel) {
    at /= part;
    // EEXIST does not say what is there, so lstat looks at the entry itself. Levels are made from
    // the top down, each checked before the next is built on it.
    if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) return fail(last_os_error());
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return fail(last_os_error());
    if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
  }
  return {};
}

// lstat sees the link itself, so even a dangling link counts as taken.
bool entry_exists(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// "stem.N.ext" beside the taken target, the first N from 1 that is free.
stdfs::path free_target(const stdfs::path& target) {
  // For "a.jar" the candidates are "a.1.jar", "a.2.jar" and so on. A part that is not UTF-8 is
  // replaced by "mod" or "jar", since the new name is built as text.
  const std::string name = target.filename().native();
  const auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (!text::is_valid_utf8(stem)) stem = "mod";
  if (!text::is_valid_utf8(ext)) ext = "jar";
  for (std::uint64_t n = 1;; ++n) {
    stdfs::path candidate = target.parent_path() / fmt::format("{}.{}.{}", stem, n, ext);
    if (!entry_exists(candidate)) return candidate;
  }
}

}  // namespace

// Appends to `jars` recursively; on failure the list may already hold some entries.
Status walk_dir(const stdfs::path& dir, std::vector<stdfs::path>& jars) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return fail(Error("read_dir " + fs::path_to_lossy(dir), os_error(ec.value())));
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(os_error(ec.value()));
    // The status is the entry's own: a linked folder is not entered and a linked jar is not
    // collected.
    const stdfs::file_status own = it->symlink_status(ec);
    if (ec) return fail(os_error(ec.value()));
    if (stdfs::is_directory(own)) {
      OV_TRY_VOID(walk_dir(it->path(), jars));
    } else if (stdfs::is_regular_file(own) && is_jar_name(it->path().filename().native())) {
      jars.push_back(it->path());
    }
  }
  // A failed increment can also end the loop, so the error is checked once more; otherwise a
  // partial listing would pass as complete.
  if (ec) return fail(os_error(ec.value()));
  return {};
}

Result<QuarantineOutcome> quarantine_unlisted_mods(const stdfs::path& install_dir,
                                                   const std::vector<ManifestFile>& files,
                                                   PerformanceProfile profile, std::string stamp) {
  const stdfs::path mods = install_dir / "mods";
  struct stat st {};
  // Without a mods folder there is nothing to move, which is a success with an empty outcome.
  if (::stat(mods.c_str(), &st) != 0) return QuarantineOutcome{};

  const std::set<std::string> allowed = allowed_jars(files, profile);
  std::vector<stdfs::path> jars;
  OV_TRY_VOID(walk_dir(mods, jars));

  QuarantineOutcome out;
  bool stamp_fixed = false;
  for (const stdfs::path& jar : jars) {
    const stdfs::path relative = jar.lexically_relative(mods);
    if (relative.empty() || *relative.begin() == "..") {
      return fail("strip_prefix " + fs::path_to_lossy(mods) + " from " + fs::path_to_lossy(jar));
    }
    if (!text::is_valid_utf8(relative.native())) {
      out.failures.push_back(fs::path_to_lossy(jar) + " (nom de fichier illisible)");
      continue;
    }
    const std::string rel = transfer::normalize_separators(relative.native());
    // "Sub/Foo.JAR" is looked up as "mods/sub/foo.jar". When the allowed set is empty, each jar
    // goes on to be moved.
    if (!allowed.empty() && allowed.count("mods/" + text::ascii_lower(rel)) != 0) continue;

    // The stamp is settled at the first jar to move and then kept, so one run fills one folder
    // even if the clock ticks over meanwhile.
    if (!stamp_fixed) {
      if (stamp.empty()) stamp = utc_stamp();
      stamp_fixed = true;
    }
    const stdfs::path below_root = stdfs::path(kQuarantineDirName) / stamp / relative;
    stdfs::path target = install_dir / below_root;
    if (Status made = make_real_dirs(install_dir, below_root.parent_path()); !made) {
      const std::string why = made.error().text();
      log::error(log::kCommands, "Quarantaine impossible (mkdir {}): {}", fs::path_to_lossy(target.parent_path()),
                 why);
      out.failures.push_back(rel + " (" + why + ")");
      continue;
    }
    // rename would replace an existing file without notice, so a taken name is exchanged for a
    // free one first.
    if (entry_exists(target)) target = free_target(target);
    if (::rename(jar.c_str(), target.c_str()) != 0) {
      const std::string why = last_os_error_text();
      log::error(log::kCommands, "Quarantaine impossible (rename {} -> {}): {}", fs::path_to_lossy(jar),
                 fs::path_to_lossy(target), why);
      out.failures.push_back(rel + " (" + why + ")");
      continue;
    }
    log::warn(log::kCommands, "Mod local absent du manifest déplacé: {} -> {}", fs::path_to_lossy(jar),
              fs::path_to_lossy(target));
    ++out.moved;
  }
  return out;
}

}  // namespace ov
