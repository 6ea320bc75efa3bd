#include "sync/local_install_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "files/settings_file.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"
#include "sync/local_install_manifest.hpp"
#include "sync/platform_files.hpp"
#include "transfer/paths.hpp"
#include "transfer/transaction.hpp"

namespace ov {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kUnavailable = "Manifeste d'installation local indisponible: ";

struct TrustedEntry {
  std::uint64_t size;
  std::uint64_t mtime;
  std::string_view sha256;
};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string now_text() { return time::rfc3339_utc(std::chrono::system_clock::now()); }

// The previous record, when one can be read; an unreadable one only warns.
Result<std::optional<LocalInstallManifest>> read_previous_record(const stdfs::path& install_dir) {
  const stdfs::path path = install_dir / kLocalInstallManifestName;
  if (auto vetted = check_settings_file(path); !vetted) {
    return fail(std::string(kUnavailable) + vetted.error().text());
  }
  auto bytes = fs::read_file(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::optional<LocalInstallManifest>();
    return fail(std::string(kUnavailable) + os_error_text(bytes.error()));
  }
  auto record = text::is_valid_utf8(*bytes) ? parse_local_install_manifest(*bytes)
                                            : Result<LocalInstallManifest>(fail("stream did not contain valid UTF-8"));
  if (!record) {
    log::warn(log::kCommands, "Manifeste d'installation local corrompu; vérification complète des fichiers gérés: {}",
              record.error().text());
    return std::optional<LocalInstallManifest>();
  }
  return std::optional<LocalInstallManifest>(std::move(*record));
}

// Keyed by views into `record`, which outlives the table.
std::unordered_map<std::string_view, TrustedEntry> trusted_entries(const LocalInstallManifest& record,
                                                                   std::deque<std::string>& slashed) {
  std::unordered_map<std::string_view, TrustedEntry> table;
  table.reserve(record.entries.size());
  for (const LocalFileEntry& entry : record.entries) {
    if (!entry.size || !entry.mtime || !entry.sha256 || text::trim(*entry.sha256).empty()) continue;
    std::string_view path = entry.path;
    if (path.find('\\') != std::string_view::npos)
      path = slashed.emplace_back(transfer::normalize_separators(path));
    table.insert_or_assign(path, TrustedEntry{*entry.size, *entry.mtime, *entry.sha256});
  }
  return table;
}

bool still_unchanged(const struct stat& st, const TrustedEntry& entry) {
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return false;
  return static_cast<std::uint64_t>(st.st_size) == entry.size &&
         static_cast<std::uint64_t>(st.st_mtim.tv_sec) == entry.mtime;
}

}  // namespace

nlohmann::ordered_json verify_report_to_json(const VerifyReport& report) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["valid"] = report.valid;
  out["missing"] = report.missing;
  out["corrupted"] = report.corrupted;
  out["stale"] = report.stale;
  out["checkedAt"] = report.checked_at;
  return out;
}

Result<VerifyReport> check_local_install(const stdfs::path& install_dir, const ModpackManifest& manifest,
                                         std::string_view platform, PerformanceProfile profile, bool use_shortcut,
                                         const HashProgress& progress, const HashParallelSeams& seams) {
  std::vector<const ManifestFile*> selected;
  selected.reserve(manifest.files.size());
  for (const ManifestFile& file : manifest.files) {
    if (applies_to_platform(file, platform, profile)) selected.push_back(&file);
  }
  // Paths holding a "\" are kept here with "/" in its place; the others are used as they are.
  std::deque<std::string> slashed;
  const auto slashed_path = [&](const std::string& path) -> std::string_view {
    if (path.find('\\') == std::string::npos) return path;
    return slashed.emplace_back(transfer::normalize_separators(path));
  };
  VerifyReport report;

  struct stat root_status {};
  if (::stat(install_dir.c_str(), &root_status) != 0) {
    for (const ManifestFile* file : selected) {
      const std::string_view rel = slashed_path(file->path);
      if (!is_user_owned_path(rel)) report.missing.emplace_back(rel);
    }
    report.valid = report.missing.empty();
    report.checked_at = now_text();
    return report;
  }

  const std::optional<LocalInstallManifest> previous = OV_TRY(read_previous_record(install_dir));
  std::unordered_map<std::string_view, TrustedEntry> trusted;
  std::deque<std::string> trusted_slashed;
  if (use_shortcut && previous && previous->manifest_id == manifest.id) {
    trusted = trusted_entries(*previous, trusted_slashed);
  }

  const JoinRoot joins(install_dir);
  std::vector<HashJob> jobs;
  std::uint64_t total = 0;
  for (const ManifestFile* file : selected) {
    const std::string_view rel = slashed_path(file->path);
    if (is_user_owned_path(rel)) continue;
    // The install holds files at their "/" separated paths (the transaction puts them there).
    const std::optional<struct stat> status = OV_TRY(joins.status(rel));
    if (!status) {
      report.missing.emplace_back(rel);
      continue;
    }
    if (text::trim(file->sha256).empty()) {
      report.corrupted.emplace_back(rel);
      continue;
    }
    const struct stat& st = *status;
    if (const auto found = trusted.find(rel); found != trusted.end() && found->second.size == file->size &&
                                              same_ignoring_case(found->second.sha256, file->sha256)) {
      if (still_unchanged(st, found->second)) continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    total += size;
    stdfs::path path = OV_TRY(joins.join(rel));
    jobs.push_back(HashJob{std::string(rel), std::move(path), file->sha256, size});
  }

  if (progress) progress(0, total);
  if (!jobs.empty()) {
    std::vector<std::string> mismatched = OV_TRY(hash_files_parallel(jobs, total, progress, seams));
    for (std::string& rel : mismatched) report.corrupted.push_back(std::move(rel));
  }
  if (progress) progress(total, total);

  if (previous) {
    std::unordered_set<std::string_view> applicable;
    applicable.reserve(selected.size());
    for (const ManifestFile* file : selected) applicable.insert(slashed_path(file->path));
    for (const std::string& path : previous->files) {
      if (is_user_owned_path(path) || applicable.contains(path)) continue;
      struct stat st {};
      if (::stat((install_dir / path).c_str(), &st) == 0) report.stale.push_back(path);
    }
  }

  report.valid = report.missing.empty() && report.corrupted.empty();
  report.checked_at = now_text();
  return report;
}

}  // namespace ov
