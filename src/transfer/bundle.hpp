// The compressed bundle: one gzip tar of the planned files that changed, fetched and extracted strictly.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "platform/archive/reader.hpp"
#include "transfer/records.hpp"

namespace ov::runtime {
class WorkerPool;
}

namespace ov::transfer {

// What the plan expects of one file.
struct WantedFile {
  std::string sha256;
  std::uint64_t size = 0;
};

// Planned path to its expectation, one key per planned file (the last plan entry wins for a repeated path).
using WantedMap = std::map<std::string, WantedFile>;

// Files verified and moved to their final names under the staging folder, and the sum of their sizes
// (saturating).
struct StagedBundle {
  std::set<std::string> paths;
  std::uint64_t bytes = 0;
};

inline constexpr std::uint64_t kBundleMaxCompressed = 536'870'912;
inline constexpr const char* kBundleArchiveName = ".ombrel-bundle.tar.gz.tmp";

// Fetches the bundle of the files changed since `from` and stages those that verify. Never fails: every
// problem is logged and ends in nothing, and the caller fetches those files one by one. The extraction runs
// on `blocking`; this call waits for it.
std::optional<StagedBundle> fetch_and_stage_bundle(runtime::WorkerPool& blocking, const std::string& base_url,
                                                   const std::string& from, const std::string& platform,
                                                   const std::filesystem::path& staging, WantedMap wanted,
                                                   ProgressSender progress,
                                                   const std::atomic<bool>* stop = nullptr);

// Extracts the archive at `archive` into `staging`, keeping only regular entries that are planned and verify.
// Never fails; files staged before a broken stream stay staged.
StagedBundle extract_bundle_blocking(std::filesystem::path archive, std::filesystem::path staging,
                                     WantedMap wanted, ProgressSender progress);

// sum of sizes + 1024 per file + 16 MiB, every step saturating.
std::uint64_t bundle_decompression_budget(const WantedMap& wanted);

// Hands out at most `budget` decompressed bytes in all; a read that finds the budget spent fails.
class CappedReader final : public archive::ByteReader {
 public:
  CappedReader(archive::ByteReader& inner, std::uint64_t budget) : inner_(inner), left_(budget) {}
  Result<std::size_t> read(std::span<char> out) override;

 private:
  archive::ByteReader& inner_;
  std::uint64_t left_;
};

// The outcome of writing one entry: its lowercase SHA-256 hex, or no digest when its length differs from
// the expected size.
struct NoDigest {};
using EntryOutcome = std::variant<std::string, NoDigest>;

// Writes the entry's data to `tmp` (created without following a link there) and hashes it; stops as soon as
// the data runs past `expected_size`. The error is a text; the caller removes `tmp` on every outcome but a
// rename.
Result<EntryOutcome> extract_entry_to_disk(archive::ByteReader& data, const std::filesystem::path& tmp,
                                           std::uint64_t expected_size);

namespace detail {
// Test seam: the cap on the announced and streamed compressed length.
struct BundleLimits {
  std::uint64_t max_compressed = kBundleMaxCompressed;
};
std::optional<StagedBundle> fetch_and_stage_bundle(runtime::WorkerPool& blocking, const std::string& base_url,
                                                   const std::string& from, const std::string& platform,
                                                   const std::filesystem::path& staging, WantedMap wanted,
                                                   ProgressSender progress, const BundleLimits& limits,
                                                   const std::atomic<bool>* stop = nullptr);
}  // namespace detail

}  // namespace ov::transfer
