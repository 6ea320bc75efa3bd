// The managed Java 21 from its vendors: Adoptium's and Azul's descriptions of one JDK archive, and the chain
// that downloads, verifies, extracts and promotes the first one that works.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "java_runtime/archive_download.hpp"
#include "java_runtime/promotion.hpp"
#include "platform/json/record_reader.hpp"

namespace ov {
struct BuildSettings;
}

namespace ov::java_runtime {

inline constexpr std::string_view kAdoptiumName = "Adoptium (Eclipse Temurin)";
inline constexpr std::string_view kAzulName = "Azul Zulu";

struct ResolvedJavaArchive {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct AdoptiumPackage {
  std::optional<std::string> link;
  std::optional<std::string> checksum;
  std::optional<std::uint64_t> size;
};
struct AdoptiumBinary {
  AdoptiumPackage package;
  std::string architecture;
  std::string os;
  std::string image_type;
};
struct AdoptiumAsset {
  AdoptiumBinary binary;
};
struct AzulPackage {
  std::string download_url;
  std::string name;
  std::vector<std::uint32_t> java_version;
  std::optional<std::string> sha256_hash;
  std::optional<std::uint64_t> size;
};
const json::RecordSpec<AdoptiumPackage>& record_spec(std::type_identity<AdoptiumPackage>);
const json::RecordSpec<AdoptiumBinary>& record_spec(std::type_identity<AdoptiumBinary>);
const json::RecordSpec<AdoptiumAsset>& record_spec(std::type_identity<AdoptiumAsset>);
const json::RecordSpec<AzulPackage>& record_spec(std::type_identity<AzulPackage>);

// The vendors' endpoints with their query pairs in order.
std::string adoptium_assets_url(const BuildSettings& settings, std::string_view os, std::string_view arch);
std::string azul_packages_url(const BuildSettings& settings);

// A reason text on failure, as the chain records it after the provider's name.
Result<ResolvedJavaArchive> resolve_adoptium_archive(const BuildSettings& settings, std::string_view os,
                                                     std::string_view arch);
Result<ResolvedJavaArchive> resolve_azul_archive(const BuildSettings& settings);

struct ChainSeams {
  DownloadLimits download;
  PromotionSeams promotion;
};

// Adoptium, then Azul; one French text listing every provider's failure when both fail.
Result<JavaInstallResult> auto_download_java(const BuildSettings& settings, const ProgressEmitter& emit,
                                             const std::filesystem::path& target, const ChainSeams& seams = {});

}  // namespace ov::java_runtime
