// The graphics profile: low-end values under a restorable snapshot, and the pack's own Sodium setting.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "trust/manifest.hpp"

namespace ov::launch {

struct TextSetting {
  std::string_view key;
  std::string_view value;
};
// The 12 options.txt values of "lowEnd", in their order.
const std::array<TextSetting, 12>& low_end_option_values();
bool is_low_end_option_key(std::string_view key);

// 1 for an unknown count or up to 2 processors, 2 for 3 or 4, 0 (Sodium's own choice) from 5.
int chunk_builder_threads(unsigned processors);

struct JsonSetting {
  std::string pointer;
  nlohmann::json value;
};
// The 11 Sodium pointers of "lowEnd" with their values, in their order.
std::vector<JsonSetting> sodium_profile_keys(unsigned processors);

// The processors available to this process (affinity and cgroup quota); 0 when unknown.
using ProcessorCount = std::function<unsigned()>;

// "lowEnd" records the player's values in the snapshot, then writes the low-end ones; "standard" puts back
// every value the player has not changed since and removes the snapshot. Then, under both, Sodium's advanced
// staging buffers are turned off. Nothing is written when a file is refused or a schema is incompatible.
Status apply_graphics_profile(const std::filesystem::path& game_dir, PerformanceProfile profile,
                              const ProcessorCount& processors = {});

}  // namespace ov::launch
