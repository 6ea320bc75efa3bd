// The records of a launch request: the request itself, the play profile and the player's login state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest.hpp"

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

}  // namespace ov::launch
