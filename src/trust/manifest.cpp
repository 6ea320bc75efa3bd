/*
 * Reads modpack manifests into records, writes them back as JSON, and reads the performance
 * profile in its two accepted forms. Each record has a constant field table wrapped in a spec;
 * record_spec hands the specs out by type, so a nested record is read through its own table. The
 * same tables serve JSON text and already parsed values, while the profile has a hand-written
 * template used for both sources. Writing does not go through the tables: modpack_manifest_to_json
 * names the members itself, so a new member has to be added in both places.
 */
#include "trust/manifest.hpp"

#include <fmt/core.h>

namespace ov {

namespace {

using json::field;
using json::Field;
using json::Presence;
using json::RecordSpec;
// A missing Required member is an error, a missing Default member keeps the field's initial value,
// and a missing Optional member leaves the field without a value, which stays distinct from an
// empty one.
constexpr Presence Required = Presence::Required;
constexpr Presence Default = Presence::Default;
constexpr Presence Optional = Presence::Optional;

constexpr Field<MinecraftInfo> kMinecraftFields[] = {
    field<&MinecraftInfo::version>("version", Required),
    field<&MinecraftInfo::version_id>("versionId", Required),
};

constexpr Field<ModLoaderInfo> kModLoaderFields[] = {
    field<&ModLoaderInfo::type>("type", Required),
    field<&ModLoaderInfo::version>("version", Required),
    field<&ModLoaderInfo::version_id>("versionId", Required),
};

constexpr Field<JavaInfo> kJavaFields[] = {
    field<&JavaInfo::major>("major", Required),
};

constexpr Field<ServerInfo> kServerFields[] = {
    field<&ServerInfo::host>("host", Required),
    field<&ServerInfo::port>("port", Required),
    field<&ServerInfo::dynamic>("dynamic", Required),
};

// Without jvmArgs or gameArgs the lists are empty. A missing mainClass stays distinct from an
// empty name, and the writer turns it into null.
constexpr Field<LaunchConfig> kLaunchFields[] = {
    field<&LaunchConfig::min_memory_mb>("minMemoryMb", Required),
    field<&LaunchConfig::max_memory_mb>("maxMemoryMb", Required),
    field<&LaunchConfig::jvm_args>("jvmArgs", Default),
    field<&LaunchConfig::game_args>("gameArgs", Default),
    field<&LaunchConfig::version_id>("versionId", Required),
    field<&LaunchConfig::main_class>("mainClass", Optional),
};

constexpr Field<PackInfo> kPackFields[] = {
    field<&PackInfo::label>("label", Required),
    field<&PackInfo::expected_mods_count>("expectedModsCount", Required),
    field<&PackInfo::source_available>("sourceAvailable", Required),
    field<&PackInfo::warnings>("warnings", Default),
};

// platforms is Optional rather than Default so that a missing list and [] remain different in the
// record and when written back (null and []), although both mean every platform.
constexpr Field<ManifestFile> kFileFields[] = {
    field<&ManifestFile::path>("path", Required),           field<&ManifestFile::sha256>("sha256", Required),
    field<&ManifestFile::size>("size", Required),           field<&ManifestFile::url>("url", Required),
    field<&ManifestFile::platforms>("platforms", Optional),
};

// Both members may be missing, so {} reads as an entry with two empty strings; users of the
// entries must expect that.
constexpr Field<ManifestSignatureEntry> kSignatureEntryFields[] = {
    field<&ManifestSignatureEntry::key_id>("keyId", Default),
    field<&ManifestSignatureEntry::sig>("sig", Default),
};

// The three signature members may all be absent, so an unsigned manifest parses too. A successful
// read therefore says nothing about whether a signature is valid. A manifest without files reads
// as one with an empty list.
constexpr Field<ModpackManifest> kManifestFields[] = {
    field<&ModpackManifest::id>("id", Required),
    field<&ModpackManifest::slug>("slug", Required),
    field<&ModpackManifest::name>("name", Required),
    field<&ModpackManifest::version>("version", Required),
    field<&ModpackManifest::channel>("channel", Required),
    field<&ModpackManifest::description>("description", Default),
    field<&ModpackManifest::base_url>("baseUrl", Required),
    field<&ModpackManifest::minecraft>("minecraft", Required),
    field<&ModpackManifest::mod_loader>("modLoader", Required),
    field<&ModpackManifest::java>("java", Required),
    field<&ModpackManifest::server>("server", Required),
    field<&ModpackManifest::launch>("launch", Required),
    field<&ModpackManifest::pack>("pack", Required),
    field<&ModpackManifest::files>("files", Default),
    field<&ModpackManifest::generated_at>("generatedAt", Required),
    field<&ModpackManifest::updated_at>("updatedAt", Required),
    field<&ModpackManifest::signature>("signature", Optional),
    field<&ModpackManifest::signatures>("signatures", Default),
    field<&ModpackManifest::require_signature>("requireSignature", Default),
};

// The specs and their tables are namespace-scope constants, so the references returned by
// record_spec stay valid for the whole run.
constexpr RecordSpec<MinecraftInfo> kMinecraftSpec{"MinecraftInfo", kMinecraftFields};
constexpr RecordSpec<ModLoaderInfo> kModLoaderSpec{"ModLoaderInfo", kModLoaderFields};
constexpr RecordSpec<JavaInfo> kJavaSpec{"JavaInfo", kJavaFields};
constexpr RecordSpec<ServerInfo> kServerSpec{"ServerInfo", kServerFields};
constexpr RecordSpec<LaunchConfig> kLaunchSpec{"LaunchConfig", kLaunchFields};
constexpr RecordSpec<PackInfo> kPackSpec{"PackInfo", kPackFields};
constexpr RecordSpec<ManifestFile> kFileSpec{"ManifestFile", kFileFields};
constexpr RecordSpec<ManifestSignatureEntry> kSignatureEntrySpec{"ManifestSignatureEntry",
                                                                 kSignatureEntryFields};
constexpr RecordSpec<ModpackManifest> kManifestSpec{"ModpackManifest", kManifestFields};

// Used in the error text only; it must be kept in step with the names profile_named accepts.
constexpr std::string_view kProfileNames = "`standard` or `lowEnd`";

// The match is exact and case-sensitive: "lowEnd" is accepted, "lowend" is an unknown variant. The
// error is built by the source, so that one reading text can add its position.
Result<PerformanceProfile> profile_named(std::string_view name, auto& source) {
  if (name == "standard") return PerformanceProfile::Standard;
  if (name == "lowEnd") return PerformanceProfile::LowEnd;
  return fail(source.error(fmt::format("unknown variant `{}`, expected {}", name, kProfileNames)));
}

// Accepts "lowEnd" as well as {"lowEnd": null}. Peeking at the shape leaves the value unread, so
// the branch chosen can still read it from its start.
template <class Source>
Result<PerformanceProfile> read_profile(Source& s) {
  const json::Shape shape = OV_TRY(s.peek_shape());
  if (shape == json::Shape::String) {
    const std::string name = OV_TRY(s.read_string("string or map"));
    return profile_named(name, s);
  }
  // Numbers, arrays, booleans and null end here.
  if (shape != json::Shape::Object) return fail(s.invalid_type("string or map"));
  const std::string single_key = json::value_message("map", "map with a single key");
  // A parsed value knows its member count, so {} and objects with several members are refused
  // before a name is looked at. Text cannot be counted ahead and is checked step by step below.
  // {"fast": null, "x": null} thus gives the single-key error from a value, but the
  // unknown-variant error from text.
  if constexpr (std::is_same_v<Source, json::ValueSource>) {
    if (s.member_count() != 1) return fail(s.error(single_key));
  }
  OV_TRY_VOID(s.begin_object());
  bool first = true;
  // The same flag goes to both next_key calls, since it tells the first member from a later one.
  // No key here means the object is empty.
  const std::optional<std::string_view> key = OV_TRY(s.next_key(first));
  if (!key) return fail(s.error(single_key));
  // The name is judged before its value, so {"fast": 1} reports the unknown variant and not the
  // wrong value type.
  const PerformanceProfile profile = OV_TRY(profile_named(*key, s));
  OV_TRY_VOID(s.read_null("unit"));
  // Must follow the read of the null. No key means the object has ended, and since there is no
  // separate call to close it, leaving this one out would also leave the end of the object unread.
  if (OV_TRY(s.next_key(first))) return fail(s.error(single_key));
  return profile;
}

// The key is set to an array before the loop, so an empty list comes out as [] and not as null.
void write_strings(nlohmann::ordered_json& out, const char* key, const std::vector<std::string>& list) {
  out[key] = nlohmann::ordered_json::array();
  for (const auto& s : list) out[key].push_back(s);
}

}  // namespace

const RecordSpec<ModpackManifest>& record_spec(std::type_identity<ModpackManifest>) {
  return kManifestSpec;
}
const RecordSpec<MinecraftInfo>& record_spec(std::type_identity<MinecraftInfo>) {
  return kMinecraftSpec;
}
const RecordSpec<ModLoaderInfo>& record_spec(std::type_identity<ModLoaderInfo>) {
  return kModLoaderSpec;
}
const RecordSpec<JavaInfo>& record_spec(std::type_identity<JavaInfo>) {
  return kJavaSpec;
}
const RecordSpec<ServerInfo>& record_spec(std::type_identity<ServerInfo>) {
  return kServerSpec;
}
const RecordSpec<LaunchConfig>& record_spec(std::type_identity<LaunchConfig>) {
  return kLaunchSpec;
}
const RecordSpec<PackInfo>& record_spec(std::type_identity<PackInfo>) {
  return kPackSpec;
}
const RecordSpec<ManifestFile>& record_spec(std::type_identity<ManifestFile>) {
  return kFileSpec;
}
const RecordSpec<ManifestSignatureEntry>& record_spec(std::type_identity<ManifestSignatureEntry>) {
  return kSignatureEntrySpec;
}

// Whatever is not LowEnd is named "standard", so a further enumerator needs its own case here as
// well as in profile_named.
std::string_view performance_profile_name(PerformanceProfile profile) {
  return profile == PerformanceProfile::LowEnd ? "lowEnd" : "standard";
}

Result<ModpackManifest> deserialize_modpack_manifest(std::string_view text) {
  return json::read_text<ModpackManifest>(text);
}

Result<ModpackManifest> modpack_manifest_from_value(const json::Value& value) {
  return json::read_value<ModpackManifest>(value);
}

// Ends in the Reader specialization for the profile, not in a record_spec, because the profile is
// not a record with a field table.
Result<PerformanceProfile> deserialize_performance_profile(const json::Value& value) {
  return json::read_value<PerformanceProfile>(value);
}

nlohmann::ordered_json modpack_manifest_to_json(const ModpackManifest& m) {
  using J = nlohmann::ordered_json;
  J out = J::object();
  out["id"] = m.id;
  out["slug"] = m.slug;
  out["name"] = m.name;
  out["version"] = m.version;
  out["channel"] = m.channel;
  out["description"] = m.description;
  out["baseUrl"] = m.base_url;
  // In this library a brace list made up only of pairs that start with a string becomes an object,
  // here {"version": ..., "versionId": ...}, not an array of arrays.
  out["minecraft"] = J{{"version", m.minecraft.version}, {"versionId", m.minecraft.version_id}};
  out["modLoader"] = J{
      {"type", m.mod_loader.type}, {"version", m.mod_loader.version}, {"versionId", m.mod_loader.version_id}};
  out["java"] = J{{"major", m.java.major}};
  out["server"] = J{{"host", m.server.host}, {"port", m.server.port}, {"dynamic", m.server.dynamic}};
  // Built apart from out because write_strings needs the enclosing object to write into; it is
  // then moved in, which avoids copying the argument lists.
  J launch = J::object();
  launch["minMemoryMb"] = m.launch.min_memory_mb;
  launch["maxMemoryMb"] = m.launch.max_memory_mb;
  write_strings(launch, "jvmArgs", m.launch.jvm_args);
  write_strings(launch, "gameArgs", m.launch.game_args);
  launch["versionId"] = m.launch.version_id;
  // Both arms are wrapped in J because a conditional needs one common type; J(nullptr) is JSON
  // null.
  launch["mainClass"] = m.launch.main_class ? J(*m.launch.main_class) : J(nullptr);
  out["launch"] = std::move(launch);
  J pack = J::object();
  pack["label"] = m.pack.label;
  pack["expectedModsCount"] = m.pack.expected_mods_count;
  pack["sourceAvailable"] = m.pack.source_available;
  write_strings(pack, "warnings", m.pack.warnings);
  out["pack"] = std::move(pack);
  J files = J::array();
  for (const ManifestFile& f : m.files) {
    J file = J::object();
    file["path"] = f.path;
    file["sha256"] = f.sha256;
    file["size"] = f.size;
    file["url"] = f.url;
    if (f.platforms) {
      write_strings(file, "platforms", *f.platforms);
    } else {
      file["platforms"] = nullptr;
    }
    files.push_back(std::move(file));
  }
  out["files"] = std::move(files);
  out["generatedAt"] = m.generated_at;
  out["updatedAt"] = m.updated_at;
  if (m.signature) out["signature"] = *m.signature;
  J signatures = J::array();
  for (const ManifestSignatureEntry& e : m.signatures)
    signatures.push_back(J{{"keyId", e.key_id}, {"sig", e.sig}});
  out["signatures"] = std::move(signatures);
  out["requireSignature"] = m.require_signature;
  return out;
}

}  // namespace ov

namespace ov::json {

// Both overloads forward to the same template, so text and values accept the same forms and differ
// only in the early member count and in how errors are worded.
Result<PerformanceProfile> Reader<PerformanceProfile>::read(TextSource& s) {
  return read_profile(s);
}

Result<PerformanceProfile> Reader<PerformanceProfile>::read(ValueSource& s) {
  return read_profile(s);
}

}  // namespace ov::json
