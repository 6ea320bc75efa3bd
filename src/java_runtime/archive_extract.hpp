// Unpacking a JDK archive (tar.gz or zip) into an empty staging folder: the top folder stripped, hostile,
// oversized and link entries refused or skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov::java_runtime {

inline constexpr std::uint64_t MAX_ARCHIVE_ENTRY_BYTES = 268435456;
inline constexpr std::uint64_t MAX_ARCHIVE_TOTAL_BYTES = 1073741824;
inline constexpr std::uint64_t MAX_ZIP_ENTRIES = 50000;

// Each refuses only a value above it; tests shrink them.
struct ArchiveLimits {
  std::uint64_t entry_bytes = MAX_ARCHIVE_ENTRY_BYTES;
  std::uint64_t total_bytes = MAX_ARCHIVE_TOTAL_BYTES;
  std::uint64_t zip_entries = MAX_ZIP_ENTRIES;
};

// The reader chosen by the archive's file name: ".zip", else ".tar.gz" or ".tgz" (case-sensitive).
Status extract_java_archive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                            const ArchiveLimits& limits = {});
Status extract_java_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& staging,
                           const ArchiveLimits& limits = {});
Status extract_java_zip(const std::filesystem::path& archive, const std::filesystem::path& staging,
                        const ArchiveLimits& limits = {});

// Writes all bytes to `fd`, retrying interrupted writes; the system's text on failure.
Status write_all_bytes(int fd, const char* data, std::size_t size);

// Everything after the first "/"; a text without "/" stays whole.
std::string strip_first_component(std::string_view path);

// base + "/" + rel when rel is relative without a ".." component and the join stays under base, compared
// component by component on the text alone (nothing on disk is consulted).
std::optional<std::filesystem::path> safe_archive_join(const std::filesystem::path& base, std::string_view rel);

}  // namespace ov::java_runtime
