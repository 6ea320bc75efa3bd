// The records of a launch request: the request itself, the play profile and the player's login state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/json/record_reader.hpp"
#include "trust/manifest.hpp"

namespace ov::launch {

struct LaunchProfile {
  std::string id;
  std::string name;
  std::string game_dir;
  std::optional<std::string> java_path;
  std::optional<std::uint32_t> min_memory_mb;
  std::optional<std::uint32_t> max_memory_mb;
  std::vector<std::string> jvm_args;
  std::vector<std::string> minecraft_args;
  std::string created_at;
  std::optional<std::string> last_used_at;
};

// The login as the page holds it, tokens already decrypted.
struct AuthState {
  std::string mode;  // "none", "offline", "microsoft", "custom"
  std::string username;
  std::string offline_username;
  std::string uuid;
  std::optional<std::string> access_token;
  std::optional<std::string> custom_token;
  std::optional<std::string> expires_at;
  std::optional<std::string> xuid;
  std::optional<std::string> user_type;
  std::optional<std::string> client_id;
  std::optional<std::string> email;
  std::optional<std::string> role;
};

struct LaunchRequest {
  std::string install_path;
  LaunchProfile profile;
  ModpackManifest manifest;
  std::optional<std::string> manifest_raw;
  AuthState auth;
  std::optional<std::string> java_path;
  std::optional<std::uint32_t> min_memory_mb;
  std::optional<std::uint32_t> max_memory_mb;
  std::vector<std::string> extra_jvm_args;
  bool jvm_optimized = true;
  PerformanceProfile performance_profile = PerformanceProfile::Standard;
  std::optional<std::string> game_language;
};

// What a started launch answers.
struct LaunchResult {
  std::uint32_t pid = 0;
  std::string log_path;
  bool game_language_applied = false;
};
nlohmann::ordered_json to_json(const LaunchResult& result);

// Field tables in declaration order (also the array forms' order); `jvmOptimized` defaults to true.
const json::RecordSpec<LaunchProfile>& record_spec(std::type_identity<LaunchProfile>);
const json::RecordSpec<AuthState>& record_spec(std::type_identity<AuthState>);
const json::RecordSpec<LaunchRequest>& record_spec(std::type_identity<LaunchRequest>);

}  // namespace ov::launch
