/*
 * Reads the language a player picked in the game, either from one given folder or from the newest
 * options file found under the modpacks folder. Both ways end in read_language, which picks the
 * options file or its backup, checks that it is UTF-8 and scans its lines. The search keeps one
 * best candidate while it walks the folders and compares modification times. An unreadable or
 * unsuitable file just yields no language, so one bad modpack does not stop the search.
 */
#include "launch/game_options/game_options.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_dirs.hpp"
#include "app/context.hpp"
#include "files/path_confinement.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kOptionsFile = "options.txt";
// Folders deeper than this below "modpacks" are examined but not listed.
constexpr int kMaxListedDepth = 2;

// Upper case is refused, not folded: "fr_fr" passes, "fr_FR" does not.
bool is_language_code(std::string_view value) {
  if (value.empty() || value.size() > 12) return false;
  for (const char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

// A "lang:" line with an unusable value does not end the scan: with "lang:FR" followed by
// "lang:fr_fr", the result is "fr_fr".
std::optional<std::string> language_of_text(std::string_view text) {
  constexpr std::string_view kPrefix = "lang:";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The rest is advanced before the line is examined, so the `continue` below cannot loop on the
    // same line. Without a final newline the rest becomes empty and the scan ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A file with CRLF ends leaves the carriage return on the line, as only the newline is split
    // off.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kPrefix.size()) != kPrefix) continue;
    const std::string_view value = text::trim(line.substr(kPrefix.size()));
    if (is_language_code(value)) return std::string(value);
  }
  return std::nullopt;
}

struct Found {
  std::string language;
  stdfs::path file;
};

// The language and the file it came from (the options file or its backup).
std::optional<Found> read_language(const stdfs::path& options_path) {
  auto file = options_file_if_regular(options_path);
  if (!file) return std::nullopt;
  const auto bytes = fs::read_file(*file);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  auto language = language_of_text(*bytes);
  if (!language) return std::nullopt;
  // The file is returned too, because it may be the backup, and the search must date the file that
  // was really read.
  return Found{std::move(*language), std::move(*file)};
}

// The sub-folders of a folder as the listing reports them, links not followed; nothing when it cannot be
// listed.
std::vector<stdfs::path> sub_folders(const stdfs::path& folder) {
  std::vector<stdfs::path> out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const stdfs::path child = folder / name;
    // A link is reported as DT_LNK and so is left out, which also keeps the walk free of link
    // cycles. Some file systems report no type at all; lstat then decides, again without following
    // links.
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) out.push_back(child);
  }
  ::closedir(dir);
  return out;
}

// Nanoseconds count only within the same second, so two files saved in one second are still told
// apart.
bool newer(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Walks depth first with its own stack instead of recursion. The root has depth 0 and its own
// options file is not read; only folders below it are candidates.
std::optional<std::string> search_modpacks(const stdfs::path& root) {
  std::optional<std::string> best;
  timespec best_time{};
  std::vector<std::pair<stdfs::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth > 0) {
      if (auto found = read_language(folder / kOptionsFile)) {
        struct stat st {};
        // The comparison is strict, so among equal times the first one visited stays. `best_time`
        // means something only once `best` is set, hence the test for an empty `best` first.
        if (::stat(found->file.c_str(), &st) == 0 && (!best || newer(st.st_mtim, best_time))) {
          best = std::move(found->language);
          best_time = st.st_mtim;
        }
      }
    }
    // A folder at depth 2 is still listed, which puts its children on the stack at depth 3. Those
    // are read but not listed, so the walk ends there.
    if (depth <= kMaxListedDepth) {
      for (auto& child : sub_folders(folder)) stack.emplace_back(std::move(child), depth + 1);
    }
  }
  return best;
}

}  // namespace

std::optional<stdfs::path> options_file_if_regular(const stdfs::path& path) {
  const auto kind = fs::stat_kind(path);
  if (!kind) return std::nullopt;
  if (*kind == fs::FileKind::Regular) return path;
  // Only a missing file leads to the backup. A folder at that path, or a failed examination, gives
  // nothing even when a backup exists.
  if (*kind != fs::FileKind::Missing) return std::nullopt;
  const auto name = fs::file_name_utf8(path);
  const auto folder = fs::parent_of(path);
  if (!name || !folder) return std::nullopt;
  stdfs::path backup = *folder / ("." + *name + ".ombrel.bak");
  const auto backup_kind = fs::stat_kind(backup);
  if (backup_kind && *backup_kind == fs::FileKind::Regular) return backup;
  return std::nullopt;
}

std::optional<std::string> parse_options_lang(const stdfs::path& path) {
  auto found = read_language(path);
  if (!found) return std::nullopt;
  return std::move(found->language);
}

Result<std::optional<std::string>> detect_game_language(const Context& ctx,
                                                        const std::optional<std::string>& game_dir) {
  if (game_dir && !text::trim(*game_dir).empty()) {
    auto folder = resolve_allowed_path(ctx, *game_dir, true);
    // A refused folder is reported as "no language" rather than as an error, and the modpacks are
    // not searched in its place.
    if (!folder) return std::optional<std::string>();
    return parse_options_lang(*folder / kOptionsFile);
  }
  const auto app_dir = ctx.app_data_dir();
  if (!app_dir) return fail("Dossier app_data inaccessible: " + app_dir.error().text());
  return search_modpacks(*app_dir / kModpacksFolder);
}

}  // namespace ov
