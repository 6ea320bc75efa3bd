// The launcher's first-run defaults in the game's options.txt.
#include "launch/game_options/options_defaults.hpp"

#include <sys/stat.h>

#include <array>
#include <utility>

#include "files/settings_file.hpp"
#include "launch/setting_lines.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/os_error.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov::game_options {
namespace {

constexpr std::string_view kGuiScale = "guiScale";

// The colon must follow at once, so a longer key sharing the prefix does not match. The strict
// size test keeps the index within the line.
bool begins_with_key(std::string_view line, std::string_view key) {
  return line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':';
}

}  // namespace

// A line counts as present whatever follows its colon, even nothing, so the player's value stays
// as it is.
void ensure_option_default(std::vector<std::string>& lines, std::string_view key, std::string_view value) {
  for (const auto& line : lines) {
    if (begins_with_key(line, key)) return;
  }
  lines.push_back(std::string(key) + ":" + std::string(value));
}

Status apply_options_defaults(const std::filesystem::path& game_dir) {
  const std::filesystem::path path = game_dir / "options.txt";
  const std::string shown = fs::path_to_lossy(path);
  // Runs before the file is examined, so the lines below are read from whatever stands there after
  // the check.
  if (auto checked = check_settings_file(path); !checked)
    return fail(checked.error().context("restore " + shown + ": " + checked.error().text()));

  std::vector<std::string> lines;
  struct stat st {};
  // With no options file the list stays empty, and the defaults alone make up the new file.
  if (::stat(path.c_str(), &st) == 0) {
    auto bytes = fs::read_file(path);
    if (!bytes) return fail(Error(os_error_text(bytes.error())).context("Lecture " + shown));
    if (!text::is_valid_utf8(*bytes)) return fail(Error("stream did not contain valid UTF-8").context("Lecture " + shown));
    lines = launch::split_setting_lines(*bytes);
  }

  ensure_option_default(lines, "soundCategory_music", "0.0");
  ensure_option_default(lines, kGuiScale, "2");
  // Goes over the whole list, so repeated keys are corrected too. Blanks around the value are
  // ignored: "guiScale: 0" becomes "guiScale:2", while "guiScale:3" is kept. The line just added
  // holds 2 and is not affected.
  for (auto& line : lines) {
    if (begins_with_key(line, kGuiScale) && text::trim(std::string_view(line).substr(kGuiScale.size() + 1)) == "0")
      line = std::string(kGuiScale) + ":2";
  }
  ensure_option_default(lines, "autoJump", "false");
  ensure_option_default(lines, "tutorialStep", "none");
  ensure_option_default(lines, "skipMultiplayerWarning", "true");

  // Each line gets its newline, the last one included, so a file that lacked a final newline
  // counts as changed.
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  if (auto written = write_file_if_changed_atomic(path, text); !written)
    return fail(written.error().context("write " + shown + ": " + written.error().text()));
  return {};
}

}  // namespace ov::game_options
