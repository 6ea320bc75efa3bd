// The modpack manifest and its records, the performance profile, and their readers from text and from a
// value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/value.hpp"

namespace ov {

struct MinecraftInfo {
  std::string version;
  std::string version_id;
  friend bool operator==(const MinecraftInfo&, const MinecraftInfo&) = default;
};

struct ModLoaderInfo {
  std::string type;
  std::string version;
  std::string version_id;
  friend bool operator==(const ModLoaderInfo&, const ModLoaderInfo&) = default;
};

struct JavaInfo {
  std::uint32_t major = 0;
  friend bool operator==(const JavaInfo&, const JavaInfo&) = default;
};

struct ServerInfo {
  std::string host;
  std::uint16_t port = 0;
  bool dynamic = false;
  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

struct LaunchConfig {
  std::uint32_t min_memory_mb = 0;
  std::uint32_t max_memory_mb = 0;
  std::vector<std::string> jvm_args;
  std::vector<std::string> game_args;
  std::string version_id;
  std::optional<std::string> main_class;
  friend bool operator==(const LaunchConfig&, const LaunchConfig&) = default;
};

struct PackInfo {
  std::string label;
  std::uint32_t expected_mods_count = 0;
  bool source_available = false;
  std::vector<std::string> warnings;
  friend bool operator==(const PackInfo&, const PackInfo&) = default;
};

struct ManifestFile {
  std::string path;    // relative to the install root, "/" between components
  std::string sha256;  // as written; the core's own digests are lowercase
  std::uint64_t size = 0;
  std::string url;
  // No value or an empty list: every platform.
  std::optional<std::vector<std::string>> platforms;
  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct ManifestSignatureEntry {
  std::string key_id;
  std::string sig;
  friend bool operator==(const ManifestSignatureEntry&, const ManifestSignatureEntry&) = default;
};

struct ModpackManifest {
  std::string id;
  std::string slug;
  std::string name;
  std::string version;
  std::string channel;
  std::string description;
  std::string base_url;
  MinecraftInfo minecraft;
  ModLoaderInfo mod_loader;
  JavaInfo java;
  ServerInfo server;
  LaunchConfig launch;
  PackInfo pack;
  std::vector<ManifestFile> files;
  std::string generated_at;
  std::string updated_at;
  std::optional<std::string> signature;  // Base64 of the Ed25519 signature
  std::vector<ManifestSignatureEntry> signatures;
  bool require_signature = false;
  friend bool operator==(const ModpackManifest&, const ModpackManifest&) = default;
};

enum class PerformanceProfile { Standard, LowEnd };

// "standard" or "lowEnd"
std::string_view performance_profile_name(PerformanceProfile profile);

// From UTF-8 text: faults in document order, each ending with " at line L column C".
Result<ModpackManifest> deserialize_modpack_manifest(std::string_view text);
// From a value the command layer parsed: members in ascending key order, no position.
Result<ModpackManifest> modpack_manifest_from_value(const json::Value& value);
// "standard", "lowEnd", or an object whose one member is such a name with a null value.
Result<PerformanceProfile> deserialize_performance_profile(const json::Value& value);

// The manifest as JSON with its members in declaration order: `signature` left out when absent, `mainClass`
// and `platforms` null when absent.
nlohmann::ordered_json modpack_manifest_to_json(const ModpackManifest& manifest);

// Field tables of the records, for records of other modules that hold them.
const json::RecordSpec<ModpackManifest>& record_spec(std::type_identity<ModpackManifest>);
const json::RecordSpec<MinecraftInfo>& record_spec(std::type_identity<MinecraftInfo>);
const json::RecordSpec<ModLoaderInfo>& record_spec(std::type_identity<ModLoaderInfo>);
const json::RecordSpec<JavaInfo>& record_spec(std::type_identity<JavaInfo>);
const json::RecordSpec<ServerInfo>& record_spec(std::type_identity<ServerInfo>);
const json::RecordSpec<LaunchConfig>& record_spec(std::type_identity<LaunchConfig>);
const json::RecordSpec<PackInfo>& record_spec(std::type_identity<PackInfo>);
const json::RecordSpec<ManifestFile>& record_spec(std::type_identity<ManifestFile>);
const json::RecordSpec<ManifestSignatureEntry>& record_spec(std::type_identity<ManifestSignatureEntry>);

}  // namespace ov

namespace ov::json {

// The profile inside records of both sources (a left-out member reads as Standard when its field is a
// default one).
template <>
struct Reader<PerformanceProfile> {
  static Result<PerformanceProfile> read(TextSource& s);
  static Result<PerformanceProfile> read(ValueSource& s);
};

}  // namespace ov::json
