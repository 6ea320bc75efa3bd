/*
 * Builds the folder where a run's downloads wait, salvages what an interrupted run left in it, and
 * proves its content before anything is installed. A run first makes the area, then scans it
 * against its jobs; the paths kept by the scan shorten the job list, and their bytes lower the
 * disk space asked for. After the transfer the whole plan is checked again, and the area is then
 * either removed or kept. Folders below the install root are opened relative to their parent's
 * descriptor without following links, so creation, scan and removal stay inside the tree.
 */
#include "sync/staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unordered_map>
#include <utility>

#include "files/file_hash.hpp"
#include "platform/folder_error.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/sysinfo/disk_space.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "transfer/hash_parallel.hpp"
#include "transfer/paths.hpp"
#include "transfer/transaction.hpp"

namespace ov {

namespace {

namespace stdfs = std::filesystem;
using fs::UniqueFd;

constexpr std::string_view kStaging = log::kCommands;

UniqueFd open_dir_at(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in a folder, "." and ".." left out; nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_names(int dir) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a duplicate
  // and the caller's `dir` stays open. The duplicate shares its read position with the original,
  // hence the rewind before reading: a second listing of the same folder would otherwise start
  // where the first one ended.
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return std::nullopt;
  }
  ::rewinddir(d);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// Removes `name` in `parent` as a folder tree through descriptors: a link is removed itself, a folder emptied
// first. Anything else is not a tree and fails with ENOTDIR.
Status remove_tree_at(int parent, const std::string& name) {
  struct stat st {};
  // A missing name fails with the text of ENOENT, which cleanup_staging compares against to stay
  // silent when there was nothing to remove.
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error_text());
  if (S_ISLNK(st.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0) return fail(last_os_error_text());
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  // If the folder is replaced by a link after the stat above, this open fails instead of leading
  // the deletion out of the tree.
  const UniqueFd dir = open_dir_at(parent, name.c_str());
  if (!dir) return fail(last_os_error_text());
  const auto names = list_names(dir.get());
  if (!names) return fail(last_os_error_text());
  for (const std::string& child : *names) {
    struct stat cs {};
    if (::fstatat(dir.get(), child.c_str(), &cs, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error_text());
    if (S_ISDIR(cs.st_mode)) {
      // Each level keeps its own folder open during the recursion, so a deep tree holds one
      // descriptor per level.
      OV_TRY_VOID(remove_tree_at(dir.get(), child));
    } else if (::unlinkat(dir.get(), child.c_str(), 0) != 0) {
      return fail(last_os_error_text());
    }
  }
  // AT_REMOVEDIR only takes an empty folder, which is why the children go first.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return fail(last_os_error_text());
  return {};
}

// A real folder `shown` (named `name` in `parent`), opened: a link there is removed first, a folder made when
// missing. A refusal names the folder that refused, with the install folder's advice.
Result<UniqueFd> real_dir_at(int parent, const std::string& name, const stdfs::path& shown) {
  const stdfs::path parent_shown = shown.parent_path();
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      log::warn(kStaging, "Lien symbolique à la place du dossier de staging supprimé: {}", shown.string());
      if (::unlinkat(parent, name.c_str(), 0) != 0)
        return fail(install_folder_error_text(errno, parent_shown));
    } else if (!S_ISDIR(st.st_mode)) {
      return fail(os_error_text(ENOTDIR));
    }
  } else if (errno != ENOENT) {
    // ENOENT is the one stat failure that goes on, since the folder is then made just below.
    return fail(install_folder_error_text(errno, parent_shown));
  }
  // EEXIST is the usual case of a folder already there. The open that follows settles whether the
  // name is a real folder, because it refuses a link or a plain file.
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
    return fail(install_folder_error_text(errno, parent_shown));
  UniqueFd dir = open_dir_at(parent, name.c_str());
  if (!dir) return fail(install_folder_error_text(errno, shown));
  return dir;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, so the sum itself cannot wrap: with `a` at the maximum less 5 and `b`
  // at 10, `a` is above the maximum less 10 and the answer is the maximum.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct Candidate {
  // Borrowed, not owned: the number is only valid while the scan's `open_dirs` holds the folder
  // open.
  int dir;  // an open folder of the walk
  std::string name;
  // Path below the pending folder with normalized separators, the form drop_reused_jobs looks up.
  std::string rel;
};

}  // namespace

Result<StagingArea> staging_pending_dir(const stdfs::path& install_root) {
  StagingArea area;
  area.staging_dir = install_root / kStagingDirName;
  area.pending_dir = area.staging_dir / kPendingDirName;
  OV_TRY_VOID(fs::create_install_dir_all(install_root));
  // The install root may itself be reached through a link; only the two names below it are held to
  // be real folders.
  const UniqueFd root(::open(install_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail(install_folder_error_text(errno, install_root));
  const UniqueFd staging = OV_TRY(real_dir_at(root.get(), std::string(kStagingDirName), area.staging_dir));
  (void)OV_TRY(real_dir_at(staging.get(), std::string(kPendingDirName), area.pending_dir));
  // Best effort: a loose file makes remove_tree_at fail with ENOTDIR and stays, and a folder that
  // cannot be listed is left as it is. Neither stops the run.
  if (const auto names = list_names(staging.get())) {
    for (const std::string& name : *names) {
      if (name != kPendingDirName) (void)remove_tree_at(staging.get(), name);
    }
  }
  return area;
}

std::set<std::string> scan_reusable_staged_files(const stdfs::path& pending_dir,
                                                 const std::vector<transfer::PlanEntry>& jobs) {
  // Points into `jobs`, which must not change during the scan. When two jobs share a normalized
  // path, the later one decides the expected size and digest.
  std::unordered_map<std::string, const transfer::PlanEntry*> by_path;
  for (const transfer::PlanEntry& job : jobs)
    by_path.insert_or_assign(transfer::normalize_separators(job.path), &job);

  std::vector<UniqueFd> open_dirs;  // kept open until the deletions below are done
  std::vector<std::pair<int, std::string>> stack;
  UniqueFd top(::open(pending_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return {};
  stack.emplace_back(top.get(), "");
  open_dirs.push_back(std::move(top));

  std::vector<Candidate> candidates;
  std::vector<HashJob> hash_jobs;
  std::uint64_t total = 0;
  while (!stack.empty()) {
    // A copy, not a reference, because the entry is popped on the next line while `prefix` is
    // still needed for the children.
    const auto [dir, prefix] = stack.back();
    stack.pop_back();
    const auto names = list_names(dir);
    if (!names) continue;
    for (const std::string& name : *names) {
      struct stat st {};
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string rel = prefix.empty() ? name : prefix + "/" + name;
      if (S_ISDIR(st.st_mode)) {
        UniqueFd child = open_dir_at(dir, name.c_str());
        if (!child) continue;
        stack.emplace_back(child.get(), rel);
        open_dirs.push_back(std::move(child));
        continue;
      }
      // Links, other special files and names that are not valid UTF-8 get no job, so they fall
      // into the deletion below without being read.
      const auto job = S_ISREG(st.st_mode) && text::is_valid_utf8(rel)
                           ? by_path.find(transfer::normalize_separators(rel))
                           : by_path.end();
      // The size is compared first, so a partial download is dropped without the cost of hashing
      // it.
      if (job == by_path.end() || static_cast<std::uint64_t>(st.st_size) != job->second->size) {
        (void)::unlinkat(dir, name.c_str(), 0);
        continue;
      }
      // Read through the open folder, so a link swapped in above it is not followed.
      const stdfs::path through = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
      // The job's id is the index of the candidate pushed just below, so both lists must grow
      // together; the ids that come back are parsed into indexes of `matches`.
      hash_jobs.push_back(HashJob{std::to_string(candidates.size()), through,
                                  text::ascii_lower(job->second->sha256),
                                  static_cast<std::uint64_t>(st.st_size)});
      total += static_cast<std::uint64_t>(st.st_size);
      candidates.push_back(Candidate{dir, name, transfer::normalize_separators(rel)});
    }
  }

  // Every candidate starts as a match, and the parallel run clears the ones it reports as
  // different.
  std::vector<bool> matches(candidates.size(), true);
  if (auto mismatched = hash_files_parallel(hash_jobs, total)) {
    for (const std::string& index : *mismatched) matches[std::stoul(index)] = false;
  } else {
    // One file could not be read: tell them apart one by one.
    for (std::size_t i = 0; i < hash_jobs.size(); ++i) {
      // A file that still cannot be read counts as a mismatch and is deleted below, while the
      // readable ones keep their own verdict.
      const auto digest = sha256_file_hex(hash_jobs[i].path);
      matches[i] = digest && *digest == hash_jobs[i].expected_sha256;
    }
  }
  std::set<std::string> reused;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (matches[i]) {
      reused.insert(candidates[i].rel);
    } else {
      (void)::unlinkat(candidates[i].dir, candidates[i].name.c_str(), 0);
    }
  }
  return reused;
}

std::uint64_t drop_reused_jobs(std::vector<transfer::PlanEntry>& jobs, const std::set<std::string>& reused) {
  std::uint64_t bytes = 0;
  // The predicate also adds up the sizes, one call per job. The bytes are those planned for the
  // dropped jobs, which equal the sizes on disk because the scan kept exact sizes only.
  std::erase_if(jobs, [&](const transfer::PlanEntry& job) {
    if (!reused.contains(transfer::normalize_separators(job.path))) return false;
    bytes = saturating_add(bytes, job.size);
    return true;
  });
  if (!reused.empty()) {
    log::info(kStaging, "Staging réutilisé: {} fichier(s), {} octets déjà vérifiés.", reused.size(), bytes);
  }
  return bytes;
}

std::uint64_t disk_space_need(std::uint64_t total, std::uint64_t reused) {
  // Reuse above the total counts as nothing left to fetch instead of wrapping. With 1000 MiB
  // planned and 200 MiB reused, 800 remain, a tenth adds 80 and the reserve 256, so 1136 MiB are
  // needed; with nothing left, the 256 are still asked for.
  const std::uint64_t remaining = total > reused ? total - reused : 0;
  return saturating_add(saturating_add(remaining, remaining / 10), 268435456);
}

Status check_disk_space(const stdfs::path& install_root, std::uint64_t total, std::uint64_t reused,
                        const FreeSpaceLookup& free_space) {
  const std::uint64_t need = disk_space_need(total, reused);
  const std::optional<std::uint64_t> free =
      free_space ? free_space(install_root) : sysinfo::available_space_for_path(install_root);
  if (!free || *free >= need) return {};
  // The figure says what it counts: the bytes still to fetch, a tenth more, and the fixed reserve.
  const std::uint64_t remaining = total > reused ? total - reused : 0;
  // Each figure is divided down to whole mebibytes on its own, so the parts shown may add up to
  // slightly less than the need.
  return fail("Espace disque insuffisant : " + std::to_string(need / 1048576) +
              " Mo nécessaires pour terminer la synchronisation (" + std::to_string(remaining / 1048576) +
              " Mo à télécharger, 10 % de marge et 256 Mo de réserve pour l'installation), " +
              std::to_string(*free / 1048576) + " Mo disponibles sur le disque de « " + install_root.string() +
              " ». Libérez de l'espace ou changez le dossier d'installation dans Paramètres.");
}

Status verify_staged_files(const stdfs::path& pending_dir, const std::vector<ManifestFile>& plan) {
  // The checks before hashing, in plan order, up to the first that fails; then the files before it hashed in
  // parallel, whose first mismatch in plan order comes first.
  std::optional<Error> early;
  std::vector<HashJob> jobs;
  std::uint64_t total = 0;
  const JoinRoot pending(pending_dir);
  for (const ManifestFile& file : plan) {
    const std::string p = transfer::normalize_separators(file.path);
    auto staged = pending.join_stat(p);
    if (!staged) {
      early = std::move(staged).error();
      break;
    }
    if (!staged->status) {
      early = Error("Fichier staging manquant: " + p);
      break;
    }
    const struct stat& st = *staged->status;
    if (static_cast<std::uint64_t>(st.st_size) != file.size) {
      early = Error("Taille staging invalide pour " + p + ": attendu " + std::to_string(file.size) + ", obtenu " +
                    std::to_string(st.st_size));
      break;
    }
    // A blank digest is refused here, before the file can reach the hashing with nothing to
    // compare to.
    if (text::trim(file.sha256).empty()) {
      early = Error("SHA-256 manquant dans le manifest pour " + p + " — fichier refusé.");
      break;
    }
    // One job is pushed per plan entry and the loop stops at the first failure, so job index and
    // plan index are the same; `plan[first]` below relies on it.
    jobs.push_back(HashJob{std::to_string(jobs.size()), std::move(staged->path), file.sha256, file.size});
    total += file.size;
  }
  if (!jobs.empty()) {
    // An error of the hashing itself returns at once, ahead of `early`.
    const std::vector<std::string> mismatched = OV_TRY(hash_files_parallel(jobs, total));
    // Starts one past the last job, meaning no mismatch. The smallest id wins whatever order they
    // come in: "4" then "2" reports `plan[2]`.
    std::size_t first = jobs.size();
    for (const std::string& index : mismatched) first = std::min<std::size_t>(first, std::stoul(index));
    if (first < jobs.size())
      return fail("SHA-256 staging invalide pour " + transfer::normalize_separators(plan[first].path));
  }
  if (early) return fail(std::move(*early));
  return {};
}

void cleanup_staging(StagingArea& area) {
  // Set before the removal is tried, so keep_staging stays quiet afterwards even when the removal
  // fails.
  area.cleaned = true;
  const stdfs::path root = area.staging_dir.parent_path();
  const UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Status removed = dir ? remove_tree_at(dir.get(), std::string(kStagingDirName)) : fail(last_os_error_text());
  if (!removed && removed.error().text() != os_error_text(ENOENT)) {
    log::warn(kStaging, "Nettoyage du staging modpack impossible ({}): {}", area.staging_dir.string(),
              removed.error().text());
  }
}

void keep_staging(StagingArea& area) {
  if (area.cleaned || area.kept) return;
  area.kept = true;
  log::info(kStaging, "Staging modpack conservé pour la prochaine synchronisation: {}", area.pending_dir.string());
}

}  // namespace ov
