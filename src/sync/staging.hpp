// The staging area inside an install root: its creation, the reuse of staged files of an interrupted run, the
// disk check, the verification of staged files, and its removal or keeping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "transfer/records.hpp"
#include "trust/manifest.hpp"

namespace ov {

inline constexpr std::string_view kStagingDirName = ".ombrel-staging";
inline constexpr std::string_view kPendingDirName = "pending";

struct StagingArea {
  std::filesystem::path staging_dir;
  std::filesystem::path pending_dir;
  bool cleaned = false;
  bool kept = false;  // the keep line was logged
};

// Makes `<root>/.ombrel-staging/pending` and clears the staging folder of everything else that can be removed
// as a folder tree. A link at either name is removed itself (never followed) and replaced by a real folder;
// any other non-folder there fails with the system's text.
Result<StagingArea> staging_pending_dir(const std::filesystem::path& install_root);

// Keeps the staged files whose path, size and SHA-256 (ASCII case ignored) match a job and deletes every other
// non-folder below the pending folder, links included, without following any. Answers the kept paths.
std::set<std::string> scan_reusable_staged_files(const std::filesystem::path& pending_dir,
                                                 const std::vector<transfer::PlanEntry>& jobs);

// Drops the reused jobs (order kept) and answers the planned bytes of the reused files; logs the reuse line
// when any file was reused.
std::uint64_t drop_reused_jobs(std::vector<transfer::PlanEntry>& jobs, const std::set<std::string>& reused);

// The bytes still to fetch plus a tenth plus 256 MiB, saturating.
std::uint64_t disk_space_need(std::uint64_t total, std::uint64_t reused);

using FreeSpaceLookup = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// The French refusal when the install root's disk has less free space than the need; no figure, no check.
// `free_space` defaults to the system's lookup.
Status check_disk_space(const std::filesystem::path& install_root, std::uint64_t total, std::uint64_t reused,
                        const FreeSpaceLookup& free_space = {});

// Every planned file present under the pending folder with its size and exact SHA-256; the first failure in
// plan order.
Status verify_staged_files(const std::filesystem::path& pending_dir, const std::vector<ManifestFile>& plan);

// Removes the staging folder (links removed, not followed); a failure only warns.
void cleanup_staging(StagingArea& area);

// Logs once that the staging area stays for the next run, unless it was cleaned.
void keep_staging(StagingArea& area);

}  // namespace ov
