// The launcher's anti-rollback version floor: `.version-floor` in the app data directory, only ever raised.
#include "updater/version_floor.hpp"

#include <mutex>

#include "app/context.hpp"
#include "files/settings_file.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "updater/versions.hpp"

namespace ov::updater {

namespace {

// One mutex serves both readers and the writer, but only within this process.
std::mutex& floor_mutex() {
  static std::mutex m;
  return m;
}

// The caller must hold floor_mutex. update_version_floor uses this instead of read_version_floor
// because locking a std::mutex twice in one thread is not allowed.
std::optional<std::string> read_floor_unlocked(const Context& ctx) {
  const auto path = version_floor_path(ctx);
  if (!path) return std::nullopt;
  const auto bytes = fs::read_file(*path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  const std::string_view trimmed = text::trim(*bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Result<std::filesystem::path> version_floor_path(const Context& ctx) {
  return ctx.app_data_dir().map([](std::filesystem::path dir) { return dir / kVersionFloorFileName; });
}

std::optional<std::string> read_version_floor(const Context& ctx) {
  std::lock_guard lock(floor_mutex());
  return read_floor_unlocked(ctx);
}

// The lock spans the read, the comparison and the write, so two concurrent raises cannot overwrite
// the higher floor with the lower one.
void update_version_floor(const Context& ctx, std::string_view first, std::string_view second) {
  std::lock_guard lock(floor_mutex());
  const std::optional<std::string> floor = read_floor_unlocked(ctx);
  // With floor 1.4.0, second 1.3.0 and first 1.5.0, m1 is 1.4.0 and m2 is 1.5.0. Ties keep the
  // left argument, so an equal version spelled differently replaces the stored text.
  const std::string m1 = max_version(second, floor.value_or(""));
  const std::string m2 = max_version(first, m1);
  if (m2.empty() || (floor && *floor == m2)) return;
  const auto path = version_floor_path(ctx);
  if (!path) return;
  (void)fs::create_dir_all(path->parent_path());
  (void)write_file_if_changed_atomic(*path, m2);
}

}  // namespace ov::updater
