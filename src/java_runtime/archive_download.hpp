// One provider's JDK archive: the download into a ".part" sibling with its progress events, and the SHA-256
// check of the renamed archive.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "java_runtime/archive_extract.hpp"
#include "java_runtime/download_progress.hpp"
#include "platform/error.hpp"
#include "platform/http/url.hpp"
#include "platform/runtime/clock.hpp"

namespace ov::java_runtime {

struct DownloadLimits {
  // Without a byte for this long the transfer ends; a whole transfer is bounded by `total`.
  std::chrono::milliseconds stall{std::chrono::seconds(300)};
  std::chrono::milliseconds total{std::chrono::hours(1)};
  // A transfer averaging fewer than `min_rate` bytes a second over the last `rate_window` ends, so a vendor
  // that trickles does not hold the install for the whole bound before the next one is tried.
  std::chrono::milliseconds rate_window{std::chrono::seconds(300)};
  std::uint64_t min_rate = 64 * 1024;
  // A body beyond this is refused, so the disk cannot fill.
  std::uint64_t max_bytes = MAX_ARCHIVE_TOTAL_BYTES;
  runtime::Clock* clock = &runtime::steady_clock();
};

// The vendors' redirect rule: up to ten hops, each to https (a plain-http hop would let the network replace
// the answer, checksum included).
Status java_vendor_redirects(const http::Url& target, const std::vector<std::string>& visited);

// P for an archive A: A with its last extension replaced by "part".
std::filesystem::path java_archive_part_path(const std::filesystem::path& archive);

// "Téléchargement Java 42% (76.3 MB / 181.7 MB)": whatever the locale, a point before the decimal.
std::string java_download_message(double percentage, std::uint64_t received, std::uint64_t total);

// GETs `url` into `part` (truncated; no resumption) with "connecting" and "downloading" events; `size` is
// the vendor's archive size, the total when the response declares no length.
Status download_java_archive(const ProgressEmitter& emit, const std::string& provider, const http::Url& url,
                             std::uint64_t size, const std::filesystem::path& part,
                             const DownloadLimits& limits = {});

// The file's SHA-256 equals `expected` (same length, ASCII case ignored); an error when it cannot be read.
Result<bool> verify_archive_sha256(const std::filesystem::path& file, std::string_view expected);

// What one provider attempt's download ends with: the verified archive, a reason for the chain's list, or a
// fatal delivery error of the "verifying" event.
struct DownloadFailure {
  bool fatal = false;
  std::string reason;
};
tl::expected<void, DownloadFailure> fetch_verified_java_archive(const ProgressEmitter& emit,
                                                                const std::string& provider, const http::Url& url,
                                                                std::uint64_t size, std::string_view sha256,
                                                                const std::filesystem::path& archive,
                                                                const DownloadLimits& limits = {});

}  // namespace ov::java_runtime
