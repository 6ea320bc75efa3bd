// The launch orchestrator: one accepted launch request turned into a running, recorded and watched game.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "launch/launch_error.hpp"
#include "launch/launch_request.hpp"
#include "trust/manifest.hpp"

namespace ov {
class Context;
}

namespace ov::launch {

// What "launch_minecraft" hands over, paths already confined.
struct LaunchInputs {
  std::string install_dir;
  LaunchProfile profile;
  AuthState auth;
  std::optional<std::string> session_token;  // the player's secret: never logged, wiped once handed to the game
  std::optional<std::string> java_path;
  std::optional<std::uint32_t> min_memory_mb;
  std::optional<std::uint32_t> max_memory_mb;
  std::vector<std::string> extra_jvm_args;
  bool jvm_optimized = true;
  PerformanceProfile performance_profile = PerformanceProfile::Standard;
  ModpackManifest manifest;                  // as the page parsed it; the verified raw text is used instead
  std::optional<std::string> game_language;  // never applied
  std::string manifest_raw;
  std::string manifest_public_key;  // 64 hexadecimal characters
  bool signature_required = true;
  std::filesystem::path logs_dir;
};

// Must run under the operation lock. Before the game starts a failure records nothing; after it the game
// keeps running whatever happens.
tl::expected<LaunchResult, LaunchError> run_launch(Context& ctx, LaunchInputs inputs);

// Refusal texts of a custom game folder, nothing for an acceptable one (empty: the install folder).
std::optional<std::string> game_dir_refusal(std::string_view trimmed);

}  // namespace ov::launch
