// The graphics settings snapshot: what the player had and what the launcher applied, per managed setting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov::launch {

struct TextSettingSnapshot {
  std::optional<std::string> previous;  // nothing: the key had no line
  std::string applied;
  friend bool operator==(const TextSettingSnapshot&, const TextSettingSnapshot&) = default;
};

struct JsonSettingSnapshot {
  std::optional<nlohmann::json> previous;  // nothing: the pointer did not exist
  nlohmann::json applied;
  friend bool operator==(const JsonSettingSnapshot&, const JsonSettingSnapshot&) = default;
};

struct SettingsSnapshot {
  std::uint32_t revision = 1;
  bool options_existed = false;
  bool iris_existed = false;
  bool sodium_existed = false;
  std::map<std::string, TextSettingSnapshot> options;
  std::map<std::string, TextSettingSnapshot> iris;
  std::map<std::string, JsonSettingSnapshot> sodium;
  friend bool operator==(const SettingsSnapshot&, const SettingsSnapshot&) = default;
};

// Two-space JSON in the record's key order, maps in byte order, `previous` (null for none) before `applied`,
// one final LF.
std::string serialize_settings_snapshot(const SettingsSnapshot& snapshot);
// Strict: a key given twice, a wrong type, a missing required key or trailing text fails with the reason;
// unknown keys are ignored and the three flags default to false.
Result<SettingsSnapshot> parse_settings_snapshot(std::string_view text);

// settings-snapshot.json in the performance-profile folder.
std::filesystem::path settings_snapshot_path(const std::filesystem::path& game_dir);

// Reads and checks a snapshot: revision 1 only; `options` keeps only the managed low-end keys.
Result<SettingsSnapshot> load_settings_snapshot(const std::filesystem::path& path);

// Moves an unreadable snapshot to rejected-snapshots/<nanoseconds>-settings-snapshot.json and warns with the
// reason.
Status quarantine_settings_snapshot(const std::filesystem::path& game_dir, const std::filesystem::path& path,
                                    std::string_view reason);

}  // namespace ov::launch
