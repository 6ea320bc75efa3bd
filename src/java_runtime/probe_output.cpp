/*
 * Turns the text printed by a Java process into a version, a major number and an architecture.
 * parse_java_properties drives the rest: it looks for the property, falls back to the quoted
 * version line, cleans the text and derives the major from the cleaned form. The helpers stop at
 * the first matching line and keep no state. Only a missing version discards the whole result.
 */
#include "java_runtime/probe_output.hpp"

#include <charconv>

#include "platform/text/controls.hpp"
#include "platform/text/trim.hpp"

namespace ov::java_runtime {

namespace {

// Calls `fn` for each line without its line feed and a carriage return before it; stops when it answers true.
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fn(line)) return;
    // The last line has no line feed. Without this return, npos + 1 would wrap to 0, remove
    // nothing and repeat that line forever.
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::string> version_line_fallback(std::string_view text) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    if (line.find(" version ") == std::string_view::npos) return false;
    const std::size_t open = line.find('"');
    if (open == std::string_view::npos) return false;
    const std::string_view rest = line.substr(open + 1);
    // A line such as: openjdk version "17.0.2" gives 17.0.2. With no closing quote the rest of the
    // line is kept.
    found = std::string(rest.substr(0, rest.find('"')));
    return true;
  });
  return found;
}

}  // namespace

std::optional<std::string> find_java_property(std::string_view text, std::string_view name) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    line = text::trim(line);
    // The split is at the first equals sign, so a value may contain more of them. An empty value
    // is still a find.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    if (text::trim(line.substr(0, eq)) != name) return false;
    found = std::string(text::trim(line.substr(eq + 1)));
    return true;
  });
  return found;
}

std::optional<std::uint32_t> java_major_of(std::string_view version) {
  // "1.8.0_392" leaves "1", which becomes 8; "21.0.1" leaves "21".
  std::string_view prefix = version.substr(0, version.find_first_of("._"));
  // from_chars does not accept a leading plus itself.
  if (!prefix.empty() && prefix.front() == '+') prefix.remove_prefix(1);
  if (prefix.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), value);
  // The whole prefix must be digits: "22-ea" stops at the dash and gives nothing, as does a number
  // above 4294967295.
  if (ec != std::errc() || end != prefix.data() + prefix.size()) return std::nullopt;
  return value == 1 ? 8 : value;
}

std::optional<std::string> java_architecture_of(std::string_view os_arch) {
  os_arch = text::trim(os_arch);
  if (os_arch == "x86_64" || os_arch == "amd64" || os_arch == "x64") return "x86_64";
  if (os_arch == "x86" || os_arch == "i386" || os_arch == "i686") return "x86";
  if (os_arch == "aarch64" || os_arch == "arm64") return "aarch64";
  return std::nullopt;
}

std::optional<JavaProbeResult> parse_java_properties(std::string_view text) {
  std::optional<std::string> version = find_java_property(text, "java.version");
  if (!version) version = version_line_fallback(text);
  if (!version) return std::nullopt;
  JavaProbeResult result;
  // The version is shown and logged: a terminal sequence in it must not reach either.
  result.version = text::without_terminal_controls(*version);
  result.major = java_major_of(result.version);
  if (std::optional<std::string> arch = find_java_property(text, "os.arch")) {
    result.architecture = java_architecture_of(*arch);
  }
  return result;
}

}  // namespace ov::java_runtime
