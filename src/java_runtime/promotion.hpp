// A verified JDK archive made the managed runtime: extraction into a staging folder beside the target, the
// probe, and the promotion by two renames with the previous runtime set aside until the swap succeeds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "java_runtime/archive_extract.hpp"
#include "java_runtime/download_progress.hpp"

namespace ov::java_runtime {

struct JavaInstallResult {
  std::string java_executable;
  std::string version;
  std::string provider;  // "cached" or the provider's display name
  std::string install_dir;
};
nlohmann::ordered_json to_json(const JavaInstallResult& result);

// A provider failure lets the chain try the next provider; a fatal one ends the chain.
struct AttemptFailure {
  bool fatal = false;
  std::string text;
};
using AttemptResult = tl::expected<JavaInstallResult, AttemptFailure>;

// bin/java, Contents/Home/bin/java, then the same below each folder of the listing.
std::optional<std::filesystem::path> find_java_in_extracted_jdk(const std::filesystem::path& dir);

// The version text of an installed runtime (probe without the cache), or nothing.
std::optional<std::string> probe_installed_java(const std::filesystem::path& executable);

struct PromotionSeams {
  // rename(2); tests make one of the two renames fail.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
  ArchiveLimits limits;
};

// The install steps of one provider attempt after its archive's checksum held; `size` is the archive size
// shown in the events. The archive is removed after every extraction.
AttemptResult install_verified_archive(const ProgressEmitter& emit, const std::string& provider,
                                       const std::filesystem::path& archive, const std::filesystem::path& target,
                                       std::uint64_t size, const PromotionSeams& seams = {});

}  // namespace ov::java_runtime
