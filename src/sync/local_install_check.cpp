#include "sync/local_install_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <functional>

#include "files/settings_file.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"
#include "sync/local_install_manifest.hpp"
#include "sync/platform_files.hpp"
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

std::string forward_slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string now_text() { return time::rfc3339_utc(std::chrono::system_clock::now()); }

// Paths to values in one allocation (open addressing); the table outlives no key it holds.
template <class V>
class PathTable {
 public:
  explicit PathTable(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    slots_.resize(capacity);
  }

  // A later value for the same path replaces the earlier one.
  void insert_or_assign(std::string_view key, V value) {
    Slot& slot = slots_[index_of(key)];
    slot.key = key;
    slot.value = value;
    slot.used = true;
  }

  const V* find(std::string_view key) const {
    const Slot& slot = slots_[index_of(key)];
    return slot.used ? &slot.value : nullptr;
  }

 private:
  struct Slot {
    std::string_view key;
    V value{};
    bool used = false;
  };

  // The key's slot, or the free one where it would go: at most half the slots are ever used.
  std::size_t index_of(std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(key) & mask;
    while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask;
    return i;
  }

  std::vector<Slot> slots_;
};

// The previous record, when one can be read; an unreadable one only warns. Its texts are views into `text`.
Result<std::optional<LocalInstallManifestView>> read_previous_record(const stdfs::path& install_dir,
                                                                     std::string& text) {
  const stdfs::path path = install_dir / kLocalInstallManifestName;
  if (auto vetted = check_settings_file(path); !vetted) {
    return fail(std::string(kUnavailable) + vetted.error().text());
  }
  auto bytes = fs::read_file(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::optional<LocalInstallManifestView>();
    return fail(std::string(kUnavailable) + os_error_text(bytes.error()));
  }
  text = std::move(*bytes);
  auto record = text::is_valid_utf8(text)
                    ? parse_local_install_manifest_view(text)
                    : Result<LocalInstallManifestView>(fail("stream did not contain valid UTF-8"));
  if (!record) {
    log::warn(log::kCommands, "Manifeste d'installation local corrompu; vérification complète des fichiers gérés: {}",
              record.error().text());
    return std::optional<LocalInstallManifestView>();
  }
  return std::optional<LocalInstallManifestView>(std::move(*record));
}

// Keyed by views into `record` and `slashed`, which outlive the table.
PathTable<TrustedEntry> trusted_entries(const LocalInstallManifestView& record, std::deque<std::string>& slashed) {
  PathTable<TrustedEntry> table(record.entries.size());
  for (const LocalFileEntryView& entry : record.entries) {
    if (!entry.size || !entry.mtime || !entry.sha256 || text::trim(*entry.sha256).empty()) continue;
    std::string_view path = entry.path;
    if (path.find('\\') != std::string_view::npos) path = slashed.emplace_back(forward_slashes(path));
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
    return slashed.emplace_back(forward_slashes(path));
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

  std::string record_text;
  const std::optional<LocalInstallManifestView> previous = OV_TRY(read_previous_record(install_dir, record_text));
  std::deque<std::string> trusted_slashed;
  const PathTable<TrustedEntry> trusted = use_shortcut && previous && previous->manifest_id == manifest.id
                                              ? trusted_entries(*previous, trusted_slashed)
                                              : PathTable<TrustedEntry>(0);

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
    if (const TrustedEntry* found = trusted.find(rel);
        found && found->size == file->size && equals_ignore_ascii_case(found->sha256, file->sha256)) {
      if (still_unchanged(st, *found)) continue;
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
    PathTable<bool> applicable(selected.size());
    for (const ManifestFile* file : selected) applicable.insert_or_assign(slashed_path(file->path), true);
    for (const std::string_view path : previous->files) {
      if (is_user_owned_path(path) || applicable.find(path)) continue;
      struct stat st {};
      if (::stat((install_dir / path).c_str(), &st) == 0) report.stale.emplace_back(path);
    }
  }

  report.valid = report.missing.empty() && report.corrupted.empty();
  report.checked_at = now_text();
  return report;
}

}  // namespace ov
