// The launch's re-check of every managed jar against the verified manifest.
#include "launch/jar_integrity.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "transfer/hash_parallel.hpp"
#include "trust/platform_files.hpp"

namespace ov::launch {
namespace {

// Walks the manifest once, turning each jar meant for this platform into a hash job, then hashes
// them all in one pass. A bad entry or an absent file ends the walk with a refusal before any
// content is read. The answer is the number of jars checked, and a single mismatch is enough to
// refuse the launch.
const std::string kJarIntegrityLog = log::module_target("launch::orchestrator");

// Expects forward slashes, so callers convert backslashes first. Only a whole ".." component is
// refused: "mods/../a.jar" fails, "mods/a..b.jar" passes. A colon is refused anywhere, which
// covers drive letters.
bool unsafe_path(std::string_view p) {
  if (p.starts_with('/') || p.find(':') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = p.find('/', start);
    if (p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
      return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool jar_for_this_platform(const ManifestFile& file) {
  // An absent or empty platform list means the file is for every platform.
  if (!file.platforms || file.platforms->empty()) return true;
  return std::find(file.platforms->begin(), file.platforms->end(), "linux-x64") != file.platforms->end();
}

}  // namespace

Result<std::size_t> verify_jar_integrity(const std::filesystem::path& install_dir,
                                         const std::filesystem::path& game_dir,
                                         const std::vector<ManifestFile>& files, PerformanceProfile profile) {
  // Only chooses the wording of the missing-jar message; the folder checked does not depend on it.
  const bool same_dir = fs::path_components(game_dir) == fs::path_components(install_dir);
  std::vector<HashJob> jobs;
  std::uint64_t total = 0;
  for (const auto& file : files) {
    if (profile == PerformanceProfile::LowEnd && normalize_mod_name(file.path)) continue;
    std::string p = file.path;
    std::replace(p.begin(), p.end(), '\\', '/');
    const std::string lower = text::ascii_lower(p);
    if (!lower.ends_with(".jar") || !jar_for_this_platform(file)) continue;
    const std::string_view digest = text::trim(file.sha256);
    // An empty digest is a refusal rather than a skip, since the jar would otherwise launch
    // unchecked.
    if (digest.empty())
      return fail("Manifest signé mais SHA-256 vide pour le jar « " + file.path + " » — lancement refusé.");
    // Must come before the join below: an absolute right-hand path would replace the base folder
    // entirely.
    if (unsafe_path(p)) return fail("Chemin de jar non sûr dans le manifest: « " + file.path + " » — lancement refusé.");
    // The test uses the lowered path but the join keeps the manifest's case, so "Mods/A.jar" is
    // looked up as written under the game folder.
    const bool in_mods = lower.starts_with("mods/");
    const std::filesystem::path checked = (in_mods ? game_dir : install_dir) / p;
    struct stat st {};
    if (::stat(checked.c_str(), &st) != 0) {
      const std::string suffix =
          in_mods && !same_dir
              ? " (dossier de jeu personnalisé : " + fs::path_to_lossy(game_dir) +
                    "). Réparez le modpack ou réinitialisez le dossier de jeu du profil."
              : ". Réparez le modpack avant de lancer.";
      return fail("Jar manquant: « " + file.path + " »" + suffix);
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // The job carries the manifest's own path, which is what the mismatch message shows, and a
    // lowercase digest so that the case used in the manifest does not matter.
    jobs.push_back(HashJob{file.path, checked, text::ascii_lower(digest), size});
    total += size;
  }
  if (jobs.empty()) return std::size_t{0};
  auto mismatched = hash_files_parallel(jobs, total);
  // A hashing pass that could not finish is reported apart from one that finished and found
  // differences.
  if (!mismatched) return fail("Impossible de vérifier l'intégrité des jars: " + mismatched.error().text());
  if (!mismatched->empty()) {
    return fail(fmt::format(
        "Intégrité compromise: le jar « {} » ne correspond pas au manifest signé ({} fichier(s) concerné(s)). "
        "Réparez le modpack avant de lancer.",
        mismatched->front(), mismatched->size()));
  }
  log::info(kJarIntegrityLog,
            "F-5: {} jar(s) re-vérifié(s) en parallèle contre le manifest signé au lancement ({} octets).",
            jobs.size(), total);
  return jobs.size();
}

}  // namespace ov::launch
