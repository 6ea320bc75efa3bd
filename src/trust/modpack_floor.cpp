/*
 * Keeps one small text file per slug holding the highest version accepted so far, and compares
 * each newly offered version with it. enforce_modpack_floor ties the parts together: it finds the
 * file by the cleaned slug, reads it, compares, then refuses or only warns depending on the
 * environment variable, and finally raises the floor. The file is the only lasting state, and
 * trouble reading or writing it does not fail a sync.
 */
#include "trust/modpack_floor.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "app/context.hpp"
#include "files/settings_file.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/log/log.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov {

namespace {

bool is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// An unreadable, non-UTF-8 or blank file counts as no floor, just as on a first sync.
std::optional<std::string> read_floor(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  const std::string_view trimmed = text::trim(*bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The variable is read again at each call. Unset, "true" or "01" all leave the observation mode,
// where an older version is logged and accepted.
bool refusal_enabled() {
  const char* value = std::getenv(kModpackFloorEnv);
  return value && std::string_view(value) == "1";
}

}  // namespace

std::optional<std::vector<std::uint64_t>> split_version(std::string_view version) {
  // When the sign is absent, find gives npos and substr keeps the whole text. "1.2.0-rc.1+5"
  // becomes "1.2.0-rc.1", then "1.2.0", so a pre-release compares equal to its release.
  version = version.substr(0, version.find('+'));
  version = version.substr(0, version.find('-'));
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    // Refuses "", ".1", "1..2" and also "1.", whose last part is empty on the next round.
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, since unsigned overflow would wrap silently. With value
      // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, while 6 is
      // refused.
      if (value > (UINT64_MAX - d) / 10) return std::nullopt;
      value = value * 10 + d;
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

// Parts compare as numbers, so "1.10" is above "1.9", and "1.2" equals "1.2.0". Callers must test
// for -1 exactly: 2 means no order exists, not "greater".
int compare_versions(std::string_view a, std::string_view b) {
  const auto left = split_version(a);
  if (!left) return 2;
  const auto right = split_version(b);
  if (!right) return 2;
  const std::size_t n = std::max(left->size(), right->size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < left->size() ? (*left)[i] : 0;
    const std::uint64_t y = i < right->size() ? (*right)[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

std::string floor_file_name(std::string_view slug) {
  std::string name;
  std::size_t pos = 0;
  while (pos < slug.size()) {
    bool valid = false;
    const std::size_t len = text::utf8_sequence_length(slug, pos, &valid);
    const unsigned char c = static_cast<unsigned char>(slug[pos]);
    // A multi-byte character yields a single "_", because the loop advances by whole sequences. A
    // slash becomes "_" too, so the result stays one path component.
    name += len == 1 && is_name_char(c) ? static_cast<char>(c) : '_';
    pos += len;
  }
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return "default";
  // A character other than "." exists here, so both searches succeed. "..a.b." has first 2 and
  // last 4, which keeps three characters: "a.b".
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  return name;
}

std::optional<std::filesystem::path> modpack_floor_file(const Context& ctx, std::string_view slug) {
  auto dir = ctx.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / ".modpack-floor" / floor_file_name(slug);
}

Status enforce_modpack_floor(const Context& ctx, std::string_view slug, std::string_view version) {
  std::optional<std::string> floor;
  if (auto path = modpack_floor_file(ctx, slug)) floor = read_floor(*path);
  const std::string v(text::trim(version));

  // Only a proven lower version counts. If either text is not comparable the result is 2 and the
  // version is accepted.
  if (floor && compare_versions(v, *floor) == -1) {
    if (refusal_enabled()) {
      return fail("Synchronisation refusée (anti-rejeu) : la version proposée (" + v +
                  ") est plus ancienne que la version maximale déjà installée (" + *floor + ").");
    }
    log::warn(log::kCommands,
              "Anti-rejeu modpack (observation): version {} < floor {} — accepté car OMBREL_MODPACK_FLOOR≠1.",
              v, *floor);
  }
  // Comparing the version with itself just asks whether it can be split; one that cannot is
  // accepted without touching the floor.
  if (compare_versions(v, v) == 2) return {};

  // True only in observation mode, as refusal has already returned. Keeping the old floor there
  // means an accepted older version does not lower it. A stored floor that is not comparable is
  // replaced by the new version.
  const bool keep = floor && compare_versions(v, *floor) == -1;
  const std::string& next = keep ? *floor : v;
  // Compares text, not order: "1.2.0" over a stored "1.2" is equal in value but is still written.
  if (floor && next == *floor) return {};

  const auto path = modpack_floor_file(ctx, slug);
  if (!path) return {};
  // Through a temporary sibling and a rename: a torn write must never lower or lose the floor.
  (void)fs::create_dir_all(path->parent_path());
  (void)write_file_if_changed_atomic(*path, next);
  return {};
}

}  // namespace ov
