// The record of the last successful install in a modpack folder: its format, its reader, its indexes and its
// writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error.hpp"
#include "trust/manifest.hpp"

namespace ov {

inline constexpr std::string_view kLocalInstallManifestName = ".ombrel-manifest.json";

struct LocalFileEntry {
  std::string path;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> mtime;  // whole seconds since the epoch
  std::optional<std::string> version;
  friend bool operator==(const LocalFileEntry&, const LocalFileEntry&) = default;
};

struct LocalInstallManifest {
  std::string manifest_id;
  std::string version;
  PerformanceProfile content_profile = PerformanceProfile::Standard;
  std::vector<std::string> files;
  std::vector<LocalFileEntry> entries;
  std::string updated_at;
  friend bool operator==(const LocalInstallManifest&, const LocalInstallManifest&) = default;
};

// The same record read without a copy per entry: its texts are views into the text it was read from, or into
// `decoded` for texts written with escapes.
struct LocalFileEntryView {
  std::string_view path;
  std::optional<std::string_view> sha256;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> mtime;
  std::optional<std::string_view> version;
};

struct LocalInstallManifestView {
  std::string manifest_id;
  std::string version;
  PerformanceProfile content_profile = PerformanceProfile::Standard;
  std::vector<std::string_view> files;
  std::vector<LocalFileEntryView> entries;
  std::string updated_at;
  std::forward_list<std::string> decoded;
};

// What the download plan looks up about the previous install, paths with "/" only.
struct PreviousInstallIndex {
  std::unordered_set<std::string> installed_paths;
  std::unordered_map<std::string, std::string> recorded_sha256;  // as stored, later entries winning
};

// The record from its text: one object, no repeated key, nothing after it.
Result<LocalInstallManifest> parse_local_install_manifest(std::string_view text);
// The same reading rules and texts; the result is valid while `text` is.
Result<LocalInstallManifestView> parse_local_install_manifest_view(std::string_view text);

// The file read whole (links followed): the system's text or the reader's.
Result<LocalInstallManifest> read_local_install_manifest(const std::filesystem::path& path);

// The recorded version of this modpack, untrimmed; nothing when unreadable, another modpack's or blank.
std::optional<std::string> load_local_install_manifest(const std::filesystem::path& install_root,
                                                       std::string_view manifest_id);

// Empty when the record's status cannot be read (no previous install); nothing when it cannot be read as a
// record or belongs to another modpack.
std::optional<PreviousInstallIndex> index_local_install_entries(const std::filesystem::path& install_root,
                                                                std::string_view manifest_id);

// The written form of the record.
std::string serialize_local_install_manifest(const LocalInstallManifest& record);

// Records `platform_files` with their declared digest and size and the modification time they have now, and
// writes the record atomically when its bytes change.
Status write_local_install_manifest(const std::filesystem::path& target, const ModpackManifest& manifest,
                                    const std::filesystem::path& install_root,
                                    const std::vector<ManifestFile>& platform_files, PerformanceProfile profile);

// The modification time in whole seconds; nothing when it cannot be read or lies before the epoch.
std::optional<std::uint64_t> file_mtime_seconds(const std::filesystem::path& path);

}  // namespace ov
