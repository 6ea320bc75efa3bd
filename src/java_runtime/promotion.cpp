/*
 * Unpacks an archive beside the install target, checks that the Java inside runs and reports major
 * 21, and only then swaps it in by rename, so a half-extracted tree never appears at the target.
 * The previous runtime is kept under a backup name until the swap has succeeded. Failures of
 * extraction, probe or swap let the caller try another provider, while undelivered progress events
 * and problems found after the swap are fatal.
 */
#include "java_runtime/promotion.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <fmt/core.h>

#include "java_runtime/java_paths.hpp"
#include "java_runtime/probe.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"

namespace ov::java_runtime {

namespace {

namespace fsys = std::filesystem;

const std::string kPromotionLog = log::module_target("java_runtime");

// stat follows links, so a dangling link counts as absent.
bool found_at(const fsys::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void remove_tree(const fsys::path& path) {
  std::error_code ec;
  // The error is dropped on purpose: a missing tree is no error, and a cleanup problem must not
  // replace the failure being reported.
  fsys::remove_all(path, ec);
}

void remove_file(const fsys::path& path) {
  std::error_code ec;
  fsys::remove(path, ec);
}

// Nanoseconds since the Unix epoch, 0 before it.
std::string attempt_stamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::to_string(ns < 0 ? 0 : static_cast<unsigned long long>(ns));
}

AttemptResult provider_failure(std::string text) {
  // Logging comes first because the text is moved into the failure on the next line.
  log::error(kPromotionLog, "{}", text);
  return tl::unexpected(AttemptFailure{false, std::move(text)});
}

// Unlike provider_failure this does not log; the text only travels back to the caller.
AttemptResult fatal(std::string text) {
  return tl::unexpected(AttemptFailure{true, std::move(text)});
}

// Removes the staging tree on every way out of the attempt, a thrown one included, unless it became the target.
class StagingGuard {
 public:
  explicit StagingGuard(fsys::path path) : path_(std::move(path)) {}
  // A copy would delete the staging tree at the end of its own scope while the first guard still
  // needs it.
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  ~StagingGuard() {
    if (!promoted_) remove_tree(path_);
  }
  void promoted() { promoted_ = true; }

 private:
  fsys::path path_;
  bool promoted_ = false;
};

std::string major_debug(const std::optional<JavaProbeResult>& probed) {
  // A known major reads "Some(17)"; a failed probe and an unreadable major both read "None".
  if (probed && probed->major) return fmt::format("Some({})", *probed->major);
  return "None";
}

}  // namespace

nlohmann::ordered_json to_json(const JavaInstallResult& r) {
  // The ordered type keeps insertion order, so the keys come out as written here.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["javaExecutable"] = r.java_executable;
  out["version"] = r.version;
  out["provider"] = r.provider;
  out["installDir"] = r.install_dir;
  return out;
}

std::optional<fsys::path> find_java_in_extracted_jdk(const fsys::path& dir) {
  // An archive unpacked without a top folder matches here; one with a folder such as jdk-21 is
  // found by the listing below, which goes one level deep.
  for (const char* layout : {"bin/java", "Contents/Home/bin/java"}) {
    if (found_at(dir / layout)) return dir / layout;
  }
  // The error-code form throughout: a listing that fails part way ends the search, it never throws.
  std::error_code ec;
  for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code lets an entry of unreadable kind be skipped without ending the
    // listing.
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || kind_ec) continue;
    for (const char* layout : {"bin/java", "Contents/Home/bin/java"}) {
      if (found_at(it->path() / layout)) return it->path() / layout;
    }
  }
  return std::nullopt;
}

std::optional<std::string> probe_installed_java(const fsys::path& executable) {
  // The cache is bypassed so that the executable itself answers, even at a path probed shortly
  // before.
  std::optional<JavaProbeResult> probed = probe_java(executable, false);
  if (!probed) return std::nullopt;
  return std::move(probed->version);
}

AttemptResult install_verified_archive(const ProgressEmitter& emit, const std::string& provider,
                                       const fsys::path& archive, const fsys::path& target, std::uint64_t size,
                                       const PromotionSeams& seams) {
  // Both branches answer 0 or an errno value, so a test's replacement must follow the same
  // convention. Returning the number keeps it from being overwritten by later calls.
  const auto rename = [&](const fsys::path& from, const fsys::path& to) -> int {
    if (seams.rename) return seams.rename(from, to);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  if (Status sent = emit(finished_step("extracting", "Extraction de Java…", provider, size)); !sent) {
    return fatal(sent.error().text());
  }

  // One stamp names both the staging folder and the backup of this attempt.
  const std::string stamp = attempt_stamp();
  const std::optional<fsys::path> parent = fs::parent_of(target);
  // A target /data/java is staged under /data, normally the same filesystem, because rename cannot
  // move a folder across filesystems.
  const fsys::path staging = (parent && !parent->empty() ? *parent : target) / (".staging-" + stamp);
  remove_tree(staging);
  // The guard exists before the folder does, so a creation that fails half way is cleaned up too.
  StagingGuard staging_guard(staging);
  Status extracted = fs::create_dir_all(staging);
  // Each step runs only if the one before succeeded, which leaves a single failure exit for
  // creation and extraction.
  if (!extracted) extracted = fail("Cannot create extract dir: " + extracted.error().text());
  if (extracted) extracted = extract_java_archive(archive, staging, seams.limits);
  if (!extracted) {
    remove_tree(staging);
    remove_file(archive);
    log::error(kPromotionLog, "Extraction échouée ({}): {}", provider, extracted.error().text());
    return tl::unexpected(
        AttemptFailure{false, provider + ": extraction Java échouée: " + extracted.error().text()});
  }
  remove_file(archive);

  const std::optional<fsys::path> found = find_java_in_extracted_jdk(staging);
  if (!found) {
    remove_tree(staging);
    return provider_failure(provider + ": exécutable Java introuvable après extraction dans " +
                            fs::path_to_lossy(staging));
  }
  const std::optional<JavaProbeResult> probed = probe_java(*found, false);
  // The extracted Java is run before the current runtime is touched. An optional without a value
  // differs from 21, so an unreadable major is refused like a wrong one.
  if (!probed || probed->major != 21u) {
    remove_tree(staging);
    return provider_failure(fmt::format("{}: runtime Java extrait de major inattendu ({}, attendu {}) — promotion refusée.",
                                        provider, major_debug(probed), 21));
  }

  const fsys::path backup = resolve_path_join(target, ".old-" + stamp);
  // A dangling link at the target is set aside too: the folder could never be renamed over it.
  struct stat st {};
  const bool moved_previous = ::lstat(target.c_str(), &st) == 0;
  if (moved_previous) {
    // If this rename fails, the old runtime is still at the target and nothing needs undoing.
    if (const int err = rename(target, backup); err != 0) {
      remove_tree(staging);
      return provider_failure(provider + ": mise de côté de l'ancien runtime échouée: " + os_error_text(err));
    }
  }
  // The target name must be free by now: rename does not replace a folder that has content.
  if (const int err = rename(staging, target); err != 0) {
    // Puts the old runtime back. Its own outcome is ignored, since the first error is the one
    // reported.
    if (moved_previous) (void)rename(backup, target);
    remove_tree(staging);
    return provider_failure(provider + ": promotion du nouveau runtime échouée: " + os_error_text(err));
  }
  // The staging path has become the target, so the guard lets go before any later step can leave
  // the function. The backup is deleted only after this point.
  staging_guard.promoted();
  if (moved_previous) remove_tree(backup);

  // The path found earlier pointed into staging and no longer exists, so the search is repeated at
  // the target.
  const std::optional<fsys::path> installed = find_java_in_extracted_jdk(target);
  if (!installed) return fatal("Java executable not found after extraction. Directory: " + fs::path_to_lossy(target));
  auto prepared = prepare_managed_java_microphone(*installed, target);
  if (!prepared) return fatal(prepared.error());
  // An unreadable version does not undo the installation; it is reported as "unknown".
  const std::string version = probe_installed_java(*prepared).value_or("unknown");
  log::info(kPromotionLog, "Java installed: {} (version {})", fs::path_to_lossy(*prepared), version);
  if (Status sent = emit(finished_step("completed", "Java " + version + " installé avec succès !", provider, size));
      !sent) {
    return fatal(sent.error().text());
  }
  return JavaInstallResult{fs::path_to_lossy(*prepared), version, provider, fs::path_to_lossy(target)};
}

}  // namespace ov::java_runtime
