// The field tables of the launch request records and the answer of a started launch.
#include "launch/launch_request.hpp"

namespace ov::launch {
namespace {

using json::field;
using json::Presence;
// Ties the JSON keys of a launch request to struct members and writes the answer of a started
// launch as JSON. Each constexpr table pairs keys with member pointers and a presence, a
// RecordSpec joins the table to its record's name, and the record_spec overloads hand the specs
// out by type. The specs have static storage, so the returned references stay valid.
constexpr Presence Required = Presence::Required;
constexpr Presence Default = Presence::Default;
constexpr Presence Optional = Presence::Optional;

// Row order matters as well as the keys: the array form follows it, so a row inserted in the
// middle shifts the meaning of the later positions.
constexpr json::Field<LaunchProfile> kProfileFields[] = {
    field<&LaunchProfile::id>("id", Required),
    field<&LaunchProfile::name>("name", Required),
    field<&LaunchProfile::game_dir>("gameDir", Required),
    field<&LaunchProfile::java_path>("javaPath", Optional),
    field<&LaunchProfile::min_memory_mb>("minMemoryMb", Optional),
    field<&LaunchProfile::max_memory_mb>("maxMemoryMb", Optional),
    field<&LaunchProfile::jvm_args>("jvmArgs", Default),
    field<&LaunchProfile::minecraft_args>("minecraftArgs", Default),
    field<&LaunchProfile::created_at>("createdAt", Required),
    field<&LaunchProfile::last_used_at>("lastUsedAt", Optional),
};
constexpr json::RecordSpec<LaunchProfile> kProfileSpec{"LaunchProfile", kProfileFields};

// Optional rows point at std::optional members, where an absent value stays distinct from an empty
// string; offlineUsername is a plain string and is therefore a Default row.
constexpr json::Field<AuthState> kAuthFields[] = {
    field<&AuthState::mode>("mode", Required),
    field<&AuthState::username>("username", Required),
    field<&AuthState::offline_username>("offlineUsername", Default),
    field<&AuthState::uuid>("uuid", Required),
    field<&AuthState::access_token>("accessToken", Optional),
    field<&AuthState::custom_token>("customToken", Optional),
    field<&AuthState::expires_at>("expiresAt", Optional),
    field<&AuthState::xuid>("xuid", Optional),
    field<&AuthState::user_type>("userType", Optional),
    field<&AuthState::client_id>("clientId", Optional),
    field<&AuthState::email>("email", Optional),
    field<&AuthState::role>("role", Optional),
};
constexpr json::RecordSpec<AuthState> kAuthSpec{"AuthState", kAuthFields};

// The Java path and the memory bounds also exist in the profile; both sets are kept apart here and
// nothing in the table chooses between them.
constexpr json::Field<LaunchRequest> kRequestFields[] = {
    field<&LaunchRequest::install_path>("installPath", Required),
    field<&LaunchRequest::profile>("profile", Required),
    field<&LaunchRequest::manifest>("manifest", Required),
    field<&LaunchRequest::manifest_raw>("manifestRaw", Optional),
    field<&LaunchRequest::auth>("auth", Required),
    field<&LaunchRequest::java_path>("javaPath", Optional),
    field<&LaunchRequest::min_memory_mb>("minMemoryMb", Optional),
    field<&LaunchRequest::max_memory_mb>("maxMemoryMb", Optional),
    field<&LaunchRequest::extra_jvm_args>("extraJvmArgs", Default),
    field<&LaunchRequest::jvm_optimized>("jvmOptimized", Default),
    field<&LaunchRequest::performance_profile>("performanceProfile", Default),
    field<&LaunchRequest::game_language>("gameLanguage", Optional),
};
constexpr json::RecordSpec<LaunchRequest> kRequestSpec{"LaunchRequest", kRequestFields};

}  // namespace

// ordered_json keeps insertion order, so the keys come out in the order of these assignments.
nlohmann::ordered_json to_json(const LaunchResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["pid"] = result.pid;
  out["logPath"] = result.log_path;
  out["gameLanguageApplied"] = result.game_language_applied;
  return out;
}

// The argument carries no data; its type selects the overload, since a return type alone cannot.
const json::RecordSpec<LaunchProfile>& record_spec(std::type_identity<LaunchProfile>) { return kProfileSpec; }
const json::RecordSpec<AuthState>& record_spec(std::type_identity<AuthState>) { return kAuthSpec; }
const json::RecordSpec<LaunchRequest>& record_spec(std::type_identity<LaunchRequest>) { return kRequestSpec; }

}  // namespace ov::launch
