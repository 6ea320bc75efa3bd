/*
 * Reads the distribution's name and version from key=value release files and formats them as a
 * Linux version text. Each field is looked up in the first file and falls back to the second on
 * its own, so the two may come from different files.
 */
#include "platform/sysinfo/os_release.hpp"

#include <string_view>

#include "platform/fs/read_file.hpp"
#include "platform/text/utf8.hpp"

namespace ov::sysinfo {

namespace {

std::optional<std::string> read_file_opt(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The rest of the first line beginning with `key`, every double quote removed.
std::optional<std::string> release_value(const std::optional<std::string>& content, std::string_view key) {
  if (!content) return std::nullopt;
  std::string_view text = *content;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Matching at the line start with the equals sign in the key keeps "NAME=" from taking
    // "PRETTY_NAME=".
    if (line.substr(0, key.size()) == key) {
      std::string value;
      for (const char c : line.substr(key.size())) {
        if (c != '"') value += c;
      }
      return text::to_lossy_utf8(value);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

Distribution read_distribution(const ReleaseFiles& files) {
  const std::optional<std::string> os_release = read_file_opt(files.os_release);
  std::optional<std::string> lsb_release;
  // Kept apart from lsb_release because a failed read also leaves that empty; the file is thus
  // read at most once, and only if needed.
  bool lsb_read = false;
  auto from_lsb = [&](std::string_view key) {
    if (!lsb_read) {
      lsb_release = read_file_opt(files.lsb_release);
      lsb_read = true;
    }
    return release_value(lsb_release, key);
  };
  Distribution out;
  out.name = release_value(os_release, "NAME=");
  // A key present with an empty value counts as found, so it does not trigger the fallback.
  if (!out.name) out.name = from_lsb("DISTRIB_ID=");
  out.version = release_value(os_release, "VERSION_ID=");
  if (!out.version) out.version = from_lsb("DISTRIB_RELEASE=");
  return out;
}

std::string long_os_version(const Distribution& distribution) {
  std::string out = "Linux";
  if (distribution.version) {
    out += " (" + distribution.name.value_or("unknown") + " " + *distribution.version + ")";
  } else if (distribution.name) {
    out += " (" + *distribution.name + ")";
  }
  return out;
}

}  // namespace ov::sysinfo
