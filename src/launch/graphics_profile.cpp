// The graphics profile: the low-end values of the game, Iris and Sodium under a snapshot, and their restore.
#include "launch/graphics_profile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "files/settings_file.hpp"
#include "launch/setting_lines.hpp"
#include "launch/settings_snapshot.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "transfer/hash_parallel.hpp"

namespace ov::launch {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

// Switches a game folder between low-end graphics values and the player's own. Each run reads the
// settings files into memory, changes them there and writes them back. The snapshot links the
// runs: for each setting it keeps the value to return to and the value applied, and a restore
// touches only settings that still hold the applied value. It is written before the settings files
// and deleted after they are restored, so a run that fails midway can be repeated. The pack's own
// Sodium setting is applied last, under either profile.
const std::string kGraphicsProfileLog = log::module_target("launch::performance_profile");
// Not one of sodium_profile_keys, so apply_low_end never records it in the snapshot and
// apply_standard has to remove it by name.
constexpr std::string_view kStagingBuffers = "/advanced/use_advanced_staging_buffers";
constexpr std::string_view kIrisKey = "enableShaders";

struct Files {
  stdfs::path options, iris, sodium, snapshot;
  explicit Files(const stdfs::path& game)
      : options(game / "options.txt"),
        iris(game / "config" / "iris.properties"),
        sodium(game / "config" / "sodium-options.json"),
        snapshot(settings_snapshot_path(game)) {}
};

struct Documents {
  SettingLines options, iris;
  Json sodium;
};

// A symbolic link counts as present even when its target is gone. Any lstat failure counts as
// absent.
bool exists_no_follow(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<Documents> read_documents(const Files& files) {
  Documents docs;
  docs.options = OV_TRY(read_setting_lines(files.options));
  docs.iris = OV_TRY(read_setting_lines(files.iris));
  docs.sodium = OV_TRY(read_json_settings(files.sodium));
  return docs;
}

// The snapshot on disk, or nothing when there is none or it had to be put aside.
Result<std::optional<SettingsSnapshot>> existing_snapshot(const stdfs::path& game_dir, const Files& files) {
  OV_TRY_VOID(check_settings_file(files.snapshot));
  OV_TRY_VOID(refuse_symlink_target(files.snapshot));
  struct stat st {};
  // The link check above comes first because stat follows links.
  if (::stat(files.snapshot.c_str(), &st) != 0) return std::optional<SettingsSnapshot>{};
  auto loaded = load_settings_snapshot(files.snapshot);
  if (loaded) return std::optional<SettingsSnapshot>(std::move(*loaded));
  // An unusable snapshot then counts as none: low-end records the current values as the player's,
  // and standard restores nothing. If it cannot be put aside, the run stops.
  OV_TRY_VOID(quarantine_settings_snapshot(game_dir, files.snapshot, loaded.error().text()));
  return std::optional<SettingsSnapshot>{};
}

// The first value seen stays the player's as long as the setting still holds what the launcher applied.
template <class Entry, class Value>
void record(std::map<std::string, Entry>& map, const std::string& key, const std::optional<Value>& current,
            const Value& low_end) {
  const auto it = map.find(key);
  if (it == map.end()) {
    map.emplace(key, Entry{current, low_end});
    return;
  }
  // Say renderDistance was 12 and 6 was applied. A second run that finds 6 keeps 12 as previous;
  // one that finds 10 takes 10, the player's newer choice. A setting that has vanished leaves
  // previous empty, so a restore will not bring it back.
  if (!(current && *current == it->second.applied)) it->second.previous = current;
  it->second.applied = low_end;
}

// Puts back `previous` for every line that still holds what was applied.
void restore_lines(SettingLines& lines, const std::map<std::string, TextSettingSnapshot>& map, char separator) {
  for (const auto& [key, entry] : map) {
    const auto current = find_setting_value(lines, key, separator);
    // A value changed since then belongs to the player and stays.
    if (!current || *current != entry.applied) continue;
    if (entry.previous) {
      set_setting_line(lines, key, *entry.previous, separator);
    } else {
      // No previous value means the setting was absent before, so its line goes rather than
      // getting a default.
      remove_setting_lines(lines, key, separator);
    }
  }
}

Status remove_if_present(const stdfs::path& path) {
  if (!exists_no_follow(path)) return {};
  if (::unlink(path.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Status write_or_remove_lines(const stdfs::path& path, const SettingLines& lines, bool existed) {
  // A file that was there before is written back even when empty. One that was not is deleted only
  // if no line is left, so lines added since then survive.
  if (existed || !lines.empty()) return write_setting_lines(path, lines);
  return remove_if_present(path);
}

Status apply_low_end(const stdfs::path& game_dir, const Files& files, unsigned processors) {
  // Looked up before anything is written, because the writes below can create these files.
  const bool options_existed = exists_no_follow(files.options);
  const bool iris_existed = exists_no_follow(files.iris);
  const bool sodium_existed = exists_no_follow(files.sodium);
  Documents docs = OV_TRY(read_documents(files));
  const std::vector<JsonSetting> sodium_keys = sodium_profile_keys(processors);
  // Every pointer is checked before the snapshot or a settings file is touched, so a refused
  // schema leaves them all as they were.
  for (const auto& setting : sodium_keys) OV_TRY_VOID(check_sodium_schema(docs.sodium, setting.pointer));

  std::optional<SettingsSnapshot> loaded = OV_TRY(existing_snapshot(game_dir, files));
  SettingsSnapshot snapshot;
  if (loaded) {
    // The loaded flags are kept: after an earlier low-end run the files may exist only because the
    // launcher created them.
    snapshot = std::move(*loaded);
  } else {
    snapshot.options_existed = options_existed;
    snapshot.iris_existed = iris_existed;
    snapshot.sodium_existed = sodium_existed;
  }

  for (const auto& [key, value] : low_end_option_values()) {
    record(snapshot.options, std::string(key), find_setting_value(docs.options, key, ':'), std::string(value));
  }
  record(snapshot.iris, std::string(kIrisKey), find_setting_value(docs.iris, kIrisKey, '='), std::string("false"));
  for (const auto& setting : sodium_keys) {
    record(snapshot.sodium, setting.pointer, json_pointer_value(docs.sodium, setting.pointer), setting.value);
  }

  // The snapshot goes first: a failure below leaves what the next "standard" restores from.
  OV_TRY_VOID(write_file_if_changed_atomic(files.snapshot, serialize_settings_snapshot(snapshot)));

  // The loops run over the snapshot and not the tables, so what is applied is exactly what was
  // recorded.
  for (const auto& [key, entry] : snapshot.options) set_setting_line(docs.options, key, entry.applied, ':');
  for (const auto& [key, entry] : snapshot.iris) set_setting_line(docs.iris, key, entry.applied, '=');
  for (const auto& [pointer, entry] : snapshot.sodium)
    OV_TRY_VOID(set_json_pointer(docs.sodium, pointer, entry.applied));

  // If a later write fails, the files not yet written still hold the player's values, and the next
  // run records those same values again.
  OV_TRY_VOID(write_setting_lines(files.options, docs.options));
  OV_TRY_VOID(write_setting_lines(files.iris, docs.iris));
  return write_json_settings(files.sodium, docs.sodium);
}

Status apply_standard(const stdfs::path& game_dir, const Files& files) {
  const std::optional<SettingsSnapshot> loaded = OV_TRY(existing_snapshot(game_dir, files));
  // Without a snapshot there is nothing to undo, and the settings files are not even read.
  if (!loaded) return {};
  const SettingsSnapshot& snapshot = *loaded;
  Documents docs = OV_TRY(read_documents(files));

  restore_lines(docs.options, snapshot.options, ':');
  restore_lines(docs.iris, snapshot.iris, '=');
  for (const auto& [pointer, entry] : snapshot.sodium) {
    const auto current = json_pointer_value(docs.sodium, pointer);
    // The same rule as restore_lines, on JSON values: only what still equals the applied value is
    // put back.
    if (!current || *current != entry.applied) continue;
    if (entry.previous) {
      OV_TRY_VOID(set_json_pointer(docs.sodium, pointer, *entry.previous));
    } else {
      remove_json_pointer(docs.sodium, pointer);
    }
  }

  OV_TRY_VOID(write_or_remove_lines(files.options, docs.options, snapshot.options_existed));
  OV_TRY_VOID(write_or_remove_lines(files.iris, docs.iris, snapshot.iris_existed));
  if (snapshot.sodium_existed) {
    OV_TRY_VOID(write_json_settings(files.sodium, docs.sodium));
  } else {
    // The pack setting is not the player's, so it must not keep alive a Sodium file that was
    // absent before low-end. If other content remains, the file is written and
    // apply_pack_sodium_setting adds the setting again.
    remove_json_pointer(docs.sodium, kStagingBuffers);
    if (docs.sodium.is_object() && docs.sodium.empty()) {
      OV_TRY_VOID(remove_if_present(files.sodium));
    } else {
      OV_TRY_VOID(write_json_settings(files.sodium, docs.sodium));
    }
  }
  // Last, so that a failure above leaves the snapshot for another try. Settings already restored
  // no longer match their applied value and are skipped then.
  if (::unlink(files.snapshot.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

// The modpack's own Sodium setting, under every profile.
Status apply_pack_sodium_setting(const Files& files) {
  // The file is never created just for this setting.
  if (!exists_no_follow(files.sodium)) return {};
  Json doc = OV_TRY(read_json_settings(files.sodium));
  // An unsuitable document is left alone without an error, whereas apply_low_end fails on a
  // refused schema.
  if (!doc.is_object() || !check_sodium_schema(doc, kStagingBuffers)) return {};
  const auto current = json_pointer_value(doc, kStagingBuffers);
  // Already false: the file is not rewritten and nothing is logged.
  if (current && *current == Json(false)) return {};
  OV_TRY_VOID(set_json_pointer(doc, kStagingBuffers, false));
  OV_TRY_VOID(write_json_settings(files.sodium, doc));
  log::info(kGraphicsProfileLog, "Réglages Sodium imposés par le pack appliqués ({} valeur(s)).", 1);
  return {};
}

}  // namespace

const std::array<TextSetting, 12>& low_end_option_values() {
  // Values are the text that stands after the colon, which is why renderClouds carries its own
  // quotes. They are compared as text, so "0.5" and "0.50" would count as different.
  static const std::array<TextSetting, 12> values = {{
      {"renderDistance", "6"},
      {"simulationDistance", "5"},
      {"graphicsMode", "0"},
      {"renderClouds", "\"false\""},
      {"particles", "2"},
      {"ao", "false"},
      {"biomeBlendRadius", "0"},
      {"entityDistanceScaling", "0.5"},
      {"entityShadows", "false"},
      {"mipmapLevels", "1"},
      {"enableVsync", "false"},
      {"maxFps", "60"},
  }};
  return values;
}

bool is_low_end_option_key(std::string_view key) {
  const auto& values = low_end_option_values();
  return std::any_of(values.begin(), values.end(), [&](const TextSetting& s) { return s.key == key; });
}

int chunk_builder_threads(unsigned processors) {
  // 0 to 2 processors give 1, 3 and 4 give 2, and 5 or more give 0.
  if (processors <= 2) return 1;
  if (processors <= 4) return 2;
  return 0;
}

std::vector<JsonSetting> sodium_profile_keys(unsigned processors) {
  // Only the thread count depends on the machine. Going from 4 to 8 processors between two low-end
  // runs changes its applied value from 2 to 0, while record keeps the player's previous value
  // because the file still holds 2.
  return {
      {"/quality/weather_quality", "FAST"},
      {"/quality/leaves_quality", "FAST"},
      {"/quality/enable_vignette", false},
      {"/quality/use_closest_point_entity_sort", false},
      {"/performance/chunk_builder_threads", chunk_builder_threads(processors)},
      {"/performance/chunk_build_defer_mode", "ALWAYS"},
      {"/performance/animate_only_visible_textures", true},
      {"/performance/use_entity_culling", true},
      {"/performance/use_fog_occlusion", true},
      {"/performance/use_block_face_culling", true},
      {"/performance/quad_splitting_mode", "SAFE"},
  };
}

Status apply_graphics_profile(const stdfs::path& game_dir, PerformanceProfile profile,
                              const ProcessorCount& processors) {
  const Files files(game_dir);
  if (profile == PerformanceProfile::LowEnd) {
    // An empty processors function falls back to the machine's own count. Standard never asks for
    // it.
    OV_TRY_VOID(apply_low_end(game_dir, files, processors ? processors() : available_processors()));
  } else {
    OV_TRY_VOID(apply_standard(game_dir, files));
  }
  // Reached only when the profile step succeeded. It has to follow that step, which may rewrite or
  // delete the Sodium file.
  return apply_pack_sodium_setting(files);
}

}  // namespace ov::launch
