// The graphics settings snapshot: its strict reader, its writer, loading and quarantine.
#include "launch/settings_snapshot.hpp"

#include <cerrno>
#include <cstdio>

#include "files/settings_file.hpp"
#include "launch/graphics_profile.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/json/json_util.hpp"
#include "platform/json/unique_keys.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "sync/mod_set.hpp"

namespace ov::launch {
namespace {

using Json = nlohmann::json;
using nlohmann::ordered_json;

// Keeps a record of graphics settings as JSON, so that a later run can know the values from before
// the launcher's change. The writer and the strict parser mirror each other's field names, and a
// change to one needs the same change in the other. Loading adds the file checks, the revision
// test and a filter on option keys to the parser. Quarantine is a separate step for the caller:
// loading only reports a bad snapshot and leaves the file in place.
const std::string kSettingsSnapshotLog = log::module_target("launch::performance_profile");

// Serves both kinds of entry; to_json turns one stored value, text or JSON, into its output form.
// The ordered type keeps insertion order, so the order of the assignments is the order in the
// file.
template <class Map, class ToJson>
ordered_json map_json(const Map& map, ToJson to_json) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, entry] : map) {
    ordered_json item = ordered_json::object();
    item["previous"] = entry.previous ? to_json(*entry.previous) : ordered_json(nullptr);
    item["applied"] = to_json(entry.applied);
    out[key] = std::move(item);
  }
  return out;
}

// Absence gives false, but a present value of another type, null included, is an error.
Result<bool> flag(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end()) return false;
  if (!it->is_boolean()) return fail(std::string("invalid type for `") + key + "`, expected a boolean");
  return it->get<bool>();
}

// The pointer refers into `doc` and is valid only while `doc` lives and is not changed.
Result<const Json*> required_object(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_object()) return fail(std::string("invalid type for `") + key + "`, expected a map");
  return &*it;
}

// Each entry an object with `applied` and an optional `previous`, null meaning none.
template <class Entry, class Read>
Result<std::map<std::string, Entry>> read_map(const Json& doc, const char* name, Read read) {
  const Json* object = OV_TRY(required_object(doc, name));
  std::map<std::string, Entry> out;
  for (const auto& [key, item] : object->items()) {
    // The path is built for the error text, so that a bad value names its place, as in
    // "options.fov.applied".
    const std::string where = std::string(name) + "." + key;
    if (!item.is_object()) return fail("invalid type for `" + where + "`, expected a setting");
    const auto applied = item.find("applied");
    if (applied == item.end()) return fail("missing field `applied` in `" + where + "`");
    Entry entry;
    entry.applied = OV_TRY(read(*applied, where + ".applied"));
    // `previous` may be missing or null, and both leave the optional empty. `applied` must be
    // present, as there is no default for it.
    if (const auto previous = item.find("previous"); previous != item.end() && !previous->is_null())
      entry.previous = OV_TRY(read(*previous, where + ".previous"));
    out.emplace(key, std::move(entry));
  }
  return out;
}

Result<std::string> read_text(const Json& value, const std::string& where) {
  if (!value.is_string()) return fail("invalid type for `" + where + "`, expected a string");
  return value.get<std::string>();
}

// Accepts any JSON type, null too, since a Sodium value may be a number, a flag or a text. The
// unused path keeps the signature that read_map calls.
Result<Json> read_any(const Json& value, const std::string&) {
  return value;
}

}  // namespace

std::string serialize_settings_snapshot(const SettingsSnapshot& snapshot) {
  ordered_json doc = ordered_json::object();
  doc["revision"] = snapshot.revision;
  doc["optionsExisted"] = snapshot.options_existed;
  doc["irisExisted"] = snapshot.iris_existed;
  doc["sodiumExisted"] = snapshot.sodium_existed;
  const auto text = [](const std::string& s) { return ordered_json(s); };
  // Sodium values come back in byte order of their keys, as the platform writer gives them.
  const auto value = [](const Json& v) { return ordered_json::parse(v.dump()); };
  doc["options"] = map_json(snapshot.options, text);
  doc["iris"] = map_json(snapshot.iris, text);
  doc["sodium"] = map_json(snapshot.sodium, value);
  return ov::json::dump_pretty(doc) + "\n";
}

Result<SettingsSnapshot> parse_settings_snapshot(std::string_view text) {
  // A plain parse would silently keep one of two equal keys; this one refuses the text, so no
  // entry's earlier value can be lost unnoticed.
  const Json doc = OV_TRY(ov::json::parse_unique_keys(text));
  if (!doc.is_object()) return fail("invalid type: expected a snapshot object");
  SettingsSnapshot snapshot;
  const auto revision = doc.find("revision");
  if (revision == doc.end()) return fail("missing field `revision`");
  // The range is tested on 64 bits before the cast. Without it 4294967297 would wrap to 1 and pass
  // as a supported revision. A negative number or 1.0 fails the type test.
  if (!revision->is_number_unsigned() || revision->get<std::uint64_t>() > 0xFFFFFFFFu)
    return fail("invalid type for `revision`, expected an unsigned 32-bit integer");
  snapshot.revision = static_cast<std::uint32_t>(revision->get<std::uint64_t>());
  snapshot.options_existed = OV_TRY(flag(doc, "optionsExisted"));
  snapshot.iris_existed = OV_TRY(flag(doc, "irisExisted"));
  snapshot.sodium_existed = OV_TRY(flag(doc, "sodiumExisted"));
  snapshot.options = OV_TRY(read_map<TextSettingSnapshot>(doc, "options", read_text));
  snapshot.iris = OV_TRY(read_map<TextSettingSnapshot>(doc, "iris", read_text));
  snapshot.sodium = OV_TRY(read_map<JsonSettingSnapshot>(doc, "sodium", read_any));
  return snapshot;
}

std::filesystem::path settings_snapshot_path(const std::filesystem::path& game_dir) {
  return profile_state_dir(game_dir) / "settings-snapshot.json";
}

// A missing file is an error here, unlike in the settings readers, so the caller must first decide
// whether a snapshot is expected.
Result<SettingsSnapshot> load_settings_snapshot(const std::filesystem::path& path) {
  OV_TRY_VOID(check_settings_file(path));
  OV_TRY_VOID(refuse_symlink_target(path));
  auto bytes = fs::read_file(path);
  if (!bytes) return fail(os_error_text(bytes.error()));
  auto parsed = parse_settings_snapshot(*bytes);
  if (!parsed) return fail("Snapshot graphique illisible: " + parsed.error().text());
  // The parser accepts any 32-bit revision, so a newer one with the same shape fails here with its
  // own message and not as unreadable.
  if (parsed->revision != 1)
    return fail("Révision de snapshot graphique non supportée: " + std::to_string(parsed->revision));
  // Drops foreign option keys, so that a snapshot cannot name a setting outside the managed set.
  // The iris and sodium maps are not filtered.
  std::erase_if(parsed->options, [](const auto& entry) { return !is_low_end_option_key(entry.first); });
  return parsed;
}

Status quarantine_settings_snapshot(const std::filesystem::path& game_dir, const std::filesystem::path& path,
                                    std::string_view reason) {
  const std::filesystem::path dir = rejected_snapshots_dir(game_dir);
  // Must come first, as rename does not create missing folders.
  OV_TRY_VOID(fs::create_dir_all(dir));
  // The time in the name keeps earlier rejected snapshots from being replaced by the next one.
  const std::filesystem::path target = dir / (std::to_string(reject_timestamp_nanos()) + "-settings-snapshot.json");
  // The file is moved, not copied, so after success the old path is free for a new snapshot. On
  // failure it stays where it was and no warning is logged.
  if (::rename(path.c_str(), target.c_str()) != 0) return fail(last_os_error_text());
  log::warn(kSettingsSnapshotLog, "Snapshot graphique illisible, mis en quarantaine: {}", reason);
  return {};
}

}  // namespace ov::launch
