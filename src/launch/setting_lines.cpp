// Key/value setting lines and JSON settings documents of the game folder, read and written under the file checks.
#include "launch/setting_lines.hpp"

#include <sys/stat.h>

#include "files/settings_file.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/json/json_util.hpp"
#include "platform/os_error.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov::launch {
namespace {

using Json = nlohmann::json;

// Reads settings text into lines or a JSON document, changes single entries in memory, and writes
// the whole back. Both readers pass the same file checks and treat a missing file as empty
// settings, so a caller can edit without asking whether the file exists. Line edits share one
// matching rule, which finds, replaces and removes by trimmed key. JSON edits walk a
// slash-separated pointer, and setting a value first checks that the parents are objects. Nothing
// reaches the disk until a write function is called.
Status check_file(const std::filesystem::path& path) {
  OV_TRY_VOID(check_settings_file(path));
  return refuse_symlink_target(path);
}

// The file's bytes, or nothing when it does not exist.
Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path) {
  OV_TRY_VOID(check_file(path));
  auto bytes = fs::read_file(path);
  if (!bytes) {
    // Only ENOENT means "no file". Any other error must fail, or an unreadable file would look
    // empty and the next write would replace the player's settings.
    if (bytes.error() == ENOENT) return std::optional<std::string>{};
    return fail(os_error_text(bytes.error()));
  }
  return std::optional<std::string>(std::move(*bytes));
}

bool is_comment(std::string_view line) {
  // White space before the mark is skipped, so "  # fov:1" is a comment too.
  const std::string_view rest = text::trim_start(line);
  return rest.starts_with('#') || rest.starts_with('!');
}

// The key of a setting line, or nothing for comments and lines without the separator.
std::optional<std::string_view> line_key(std::string_view line, char separator) {
  // Comments are ruled out first, since "#fov:1" holds a separator and would otherwise give the
  // key "#fov". The returned view points into the line and must not outlive it.
  if (is_comment(line)) return std::nullopt;
  const std::size_t at = line.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return text::trim(line.substr(0, at));
}

bool matches(std::string_view line, std::string_view key, char separator) {
  const auto k = line_key(line, separator);
  return k && *k == key;
}

// Splits "/quality/weather" into "quality" and "weather". The result has at least one segment,
// even for an empty pointer, which the callers rely on when they take the last segment or subtract
// one from the size.
std::vector<std::string> segments_of(std::string_view pointer) {
  while (pointer.starts_with('/')) pointer.remove_prefix(1);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = pointer.find('/', start);
    out.emplace_back(pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::string joined(const std::vector<std::string>& segments, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + segments[i];
  return out;
}

// Removes the segment's key, then the object itself from its parent when it is left empty.
void remove_below(Json& node, const std::vector<std::string>& segments, std::size_t depth) {
  if (!node.is_object()) return;
  if (depth + 1 == segments.size()) {
    node.erase(segments[depth]);
    return;
  }
  const auto child = node.find(segments[depth]);
  // A missing step or a parent that is not an object means there is nothing to remove, and the
  // document stays as it was.
  if (child == node.end() || !child->is_object()) return;
  remove_below(*child, segments, depth + 1);
  // Runs on the way back up, so emptiness spreads from the inside out: removing /a/b/c from
  // {"a":{"b":{"c":1}}} leaves {}, while a second key beside "b" would keep "a". The iterator is
  // still valid, as the recursion changes only the child's own content.
  if (child->empty()) node.erase(child);
}

}  // namespace

Result<SettingLines> read_setting_lines(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = OV_TRY(read_if_present(path));
  if (!bytes) return SettingLines{};
  // Checked before the split, so later code can take each line as valid text.
  if (!text::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return split_setting_lines(*bytes);
}

SettingLines split_setting_lines(std::string_view text) {
  SettingLines lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    // Only a CR right before an LF is dropped: "a\r\nb\r" gives "a" and "b\r", because the last
    // line has no LF.
    if (nl < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = nl + 1;
  }
  return lines;
}

std::optional<std::string> find_setting_value(const SettingLines& lines, std::string_view key, char separator) {
  for (const auto& line : lines) {
    if (!matches(line, key, separator)) continue;
    // Cuts at the first separator, as the key match does, so with '=' the line "k=a=b" has the
    // value "a=b". The match has already proved that a separator exists.
    return std::string(text::trim(std::string_view(line).substr(line.find(separator) + 1)));
  }
  return std::nullopt;
}

// The new line takes the place of the first match, so the order of the file is kept. Lines that do
// not match, comments among them, are moved over unchanged.
void set_setting_line(SettingLines& lines, std::string_view key, std::string_view value, char separator) {
  const std::string written = std::string(key) + separator + std::string(value);
  bool seen = false;
  SettingLines out;
  out.reserve(lines.size() + 1);
  for (auto& line : lines) {
    if (!matches(line, key, separator)) {
      out.push_back(std::move(line));
    } else if (!seen) {
      out.push_back(written);
      seen = true;
    }
  }
  if (!seen) out.push_back(written);
  lines = std::move(out);
}

void remove_setting_lines(SettingLines& lines, std::string_view key, char separator) {
  std::erase_if(lines, [&](const std::string& line) { return matches(line, key, separator); });
}

Status write_setting_lines(const std::filesystem::path& path, const SettingLines& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return write_file_if_changed_atomic(path, text);
}

Result<Json> read_json_settings(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = OV_TRY(read_if_present(path));
  // An empty or blank file is no valid JSON and would fail in the parser, so it is taken as an
  // object with no settings.
  if (!bytes || bytes->find_first_not_of(" \t\n\r") == std::string::npos) return Json::object();
  auto parsed = ov::json::parse_bounded(*bytes);
  if (!parsed) return fail("Configuration JSON invalide (" + fs::path_to_lossy(path) + "): " + parsed.error().text());
  // The root may be any JSON type here; a root that is not an object is refused later, by
  // check_sodium_schema.
  return std::move(*parsed);
}

Status write_json_settings(const std::filesystem::path& path, const Json& document) {
  return write_file_if_changed_atomic(path, ov::json::dump_pretty(document) + "\n");
}

Status check_sodium_schema(const Json& document, std::string_view pointer) {
  const std::vector<std::string> segments = segments_of(pointer);
  const Json* node = &document;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    // The error names the walked part only. For /quality/weather, a root that is an array gives
    // "/", and a "quality" that is a string fails after the loop with "/quality".
    if (!node->is_object()) return fail("Schéma Sodium incompatible: /" + joined(segments, i));
    const auto child = node->find(segments[i]);
    // Nothing below a missing parent can clash, as set_json_pointer creates the rest.
    if (child == node->end()) return {};
    node = &*child;
  }
  if (!node->is_object()) return fail("Schéma Sodium incompatible: /" + joined(segments, segments.size() - 1));
  return {};
}

Status set_json_pointer(Json& document, std::string_view pointer, Json value) {
  // Checking the whole way before the first change means a refused pointer leaves the document
  // untouched.
  OV_TRY_VOID(check_sodium_schema(document, pointer));
  const std::vector<std::string> segments = segments_of(pointer);
  Json* node = &document;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    Json& child = (*node)[segments[i]];
    // operator[] inserts null for a missing key, and that null becomes an object. A null parent
    // already in the document does not get here, because the check above refuses it.
    if (child.is_null()) child = Json::object();
    node = &child;
  }
  (*node)[segments.back()] = std::move(value);
  return {};
}

void remove_json_pointer(Json& document, std::string_view pointer) {
  remove_below(document, segments_of(pointer), 0);
}

std::optional<Json> json_pointer_value(const Json& document, std::string_view pointer) {
  try {
    // The constructor throws when a pointer that is not empty lacks its leading slash; the catch
    // turns this, and a failed lookup, into "no value".
    const Json::json_pointer ptr{std::string(pointer)};
    if (!document.contains(ptr)) return std::nullopt;
    return document.at(ptr);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace ov::launch
