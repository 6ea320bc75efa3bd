/*
 * Compares an install folder with the manifest files that apply to a platform and profile, and
 * sorts the differences into missing, corrupted and stale, leaving the player's own paths out.
 * File status and, where allowed, the previous record settle what they can; the remaining files
 * are hashed in parallel. Paths travel as views into the manifest, the record's text or a store of
 * rewritten paths, so these must outlive the tables built over them. Stale files are reported but
 * do not make the install invalid.
 */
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
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"
#include "sync/local_install_manifest.hpp"
#include "sync/player_paths.hpp"
#include "transfer/paths.hpp"
#include "transfer/transaction.hpp"
#include "trust/platform_files.hpp"

namespace ov {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kUnavailable = "Manifeste d'installation local indisponible: ";

std::string now_text() { return time::rfc3339_utc(std::chrono::system_clock::now()); }

// The last of `items` kept for each path, found by path: 8-byte slots holding a hash and an index into `items`,
// which outlives the table. At most half the slots are used.
template <class Item>
class PathTable {
 public:
  template <class Keep>
  PathTable(const std::vector<Item>& items, Keep keep) : items_(items) {
    // A power of two, so that a mask can replace the modulo in `index_of`. At least half the slots
    // stay free, which also ends every probe: 8 items get 16 slots, 9 items get 32.
    std::size_t capacity = 16;
    while (capacity < 2 * items.size()) capacity *= 2;
    slots_.resize(capacity);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!keep(items[i])) continue;
      const std::size_t hash = std::hash<std::string_view>{}(items[i].path);
      // For a path already in the table `index_of` returns its slot, so the later item replaces
      // the earlier one.
      slots_[index_of(items[i].path, hash)] = Slot{static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(i + 1)};
    }
  }

  const Item* find(std::string_view path) const {
    const Slot& slot = slots_[index_of(path, std::hash<std::string_view>{}(path))];
    return slot.item ? &items_[slot.item - 1] : nullptr;
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t item = 0;  // index + 1; 0 for a free slot
  };

  // The path's slot, or the free one where it would go.
  std::size_t index_of(std::string_view path, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    // Steps to the next slot, wrapping at the end, until the path or a free slot turns up.
    // Comparing the stored hash first avoids reading the item's path when the hashes differ.
    while (slots_[i].item &&
           (slots_[i].hash != static_cast<std::uint32_t>(hash) || items_[slots_[i].item - 1].path != path)) {
      i = (i + 1) & mask;
    }
    return i;
  }

  const std::vector<Item>& items_;
  std::vector<Slot> slots_;
};

// The previous record, when one can be read; an unreadable one only warns. Its texts are views into `text`.
Result<std::optional<LocalInstallManifestView>> read_previous_record(const stdfs::path& install_dir,
                                                                     std::string& text) {
  const stdfs::path path = install_dir / kLocalInstallManifestName;
  // A record that fails this check or cannot be read fails the whole verification; an absent one,
  // or one that does not parse, merely counts as no record.
  if (auto vetted = check_settings_file(path); !vetted) {
    return fail(std::string(kUnavailable) + vetted.error().text());
  }
  auto bytes = fs::read_file(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::optional<LocalInstallManifestView>();
    return fail(std::string(kUnavailable) + os_error_text(bytes.error()));
  }
  // Moved to the caller's string before parsing, because the views in the result point into it and
  // must survive this function.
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

// Admits entries to the lookup table. The check reads the size, time and digest of a found entry
// without testing them, so an entry lacking one of them must stay out.
bool trusted(const LocalFileEntryView& entry) {
  return entry.size && entry.mtime && entry.sha256 && !text::trim(*entry.sha256).empty();
}

bool still_unchanged(const struct stat& st, const LocalFileEntryView& entry) {
  // A negative time would turn into a huge number in the cast below, so it never matches and the
  // file gets hashed.
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return false;
  // Whole seconds are compared, as the record stores them: a file modified at 1000.9 s matches a
  // recorded 1000.
  return static_cast<std::uint64_t>(st.st_size) == *entry.size &&
         static_cast<std::uint64_t>(st.st_mtim.tv_sec) == *entry.mtime;
}

// A manifest file that applies, with its "/" separated path.
struct Selected {
  const ManifestFile* file;
  std::string_view path;
};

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
  // Paths holding a "\" are kept here with "/" in its place; the others are used as they are.
  std::deque<std::string> slashed;
  // Adding at the end of a deque leaves its existing strings in place, so views returned earlier
  // stay valid.
  const auto slashed_path = [&](std::string_view path) -> std::string_view {
    if (path.find('\\') == std::string_view::npos) return path;
    return slashed.emplace_back(transfer::normalize_separators(path));
  };
  std::vector<Selected> selected;
  selected.reserve(manifest.files.size());
  for (const ManifestFile& file : manifest.files) {
    if (applies_to_platform(file, platform, profile)) selected.push_back(Selected{&file, slashed_path(file.path)});
  }
  VerifyReport report;

  struct stat root_status {};
  // Without a readable install folder there is nothing to compare: all applicable files but the
  // player's own are missing, and the record is not consulted.
  if (::stat(install_dir.c_str(), &root_status) != 0) {
    for (const Selected& s : selected) {
      if (!is_user_owned_path(s.path)) report.missing.emplace_back(s.path);
    }
    report.valid = report.missing.empty();
    report.checked_at = now_text();
    return report;
  }

  std::string record_text;
  std::optional<LocalInstallManifestView> previous = OV_TRY(read_previous_record(install_dir, record_text));
  // Another modpack's record cannot vouch for files, yet it still serves the search for leftovers
  // further down.
  const bool shortcut = use_shortcut && previous && previous->manifest_id == manifest.id;
  if (shortcut) {
    // Lookups use "/" separated paths, so recorded ones must take the same form to be found.
    for (LocalFileEntryView& entry : previous->entries) entry.path = slashed_path(entry.path);
  }
  // The table keeps a reference to its items, so the empty list needs a name and a lifetime of its
  // own.
  const std::vector<LocalFileEntryView> no_entries;
  const PathTable<LocalFileEntryView> recorded(shortcut ? previous->entries : no_entries, trusted);

  const JoinRoot joins(install_dir);
  std::vector<HashJob> jobs;
  std::uint64_t total = 0;
  for (const Selected& s : selected) {
    const std::string_view rel = s.path;
    const ManifestFile& file = *s.file;
    if (is_user_owned_path(rel)) continue;
    // The install holds files at their "/" separated paths (the transaction puts them there).
    const std::optional<struct stat> status = OV_TRY(joins.status(rel));
    if (!status) {
      report.missing.emplace_back(rel);
      continue;
    }
    // With no digest to compare against, an existing file cannot be confirmed and is reported
    // without hashing.
    if (text::trim(file.sha256).empty()) {
      report.corrupted.emplace_back(rel);
      continue;
    }
    const struct stat& st = *status;
    // The entry must agree with the manifest before the disk is compared with the entry. After an
    // update, a file can be unchanged since the last install and still be the old content; its
    // recorded digest then differs from the new one and the file is hashed.
    if (const LocalFileEntryView* found = recorded.find(rel);
        found && *found->size == file.size && text::equals_ignoring_ascii_case(*found->sha256, file.sha256)) {
      if (still_unchanged(st, *found)) continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The total counts bytes on disk, not files, and covers only what will be hashed.
    total += size;
    stdfs::path path = OV_TRY(joins.join(rel));
    jobs.push_back(HashJob{std::string(rel), std::move(path), file.sha256, size});
  }

  if (progress) progress(0, total);
  if (!jobs.empty()) {
    std::vector<std::string> mismatched = OV_TRY(hash_files_parallel(jobs, total, progress, seams));
    for (std::string& rel : mismatched) report.corrupted.push_back(std::move(rel));
  }
  if (progress) progress(total, total);

  if (previous) {
    const PathTable<Selected> applicable(selected, [](const Selected&) { return true; });
    for (const std::string_view path : previous->files) {
      // If the record lists a and b and the manifest now applies only a, then b is stale when it
      // still exists. A file dropped by a change of profile is found the same way.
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
