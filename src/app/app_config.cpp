/*
 * Answers questions about the application's identity, window, page address, permissions and assets
 * from constants and tables generated at build time. Values that must be built, such as the parsed
 * version, the page URL and the compiled open pattern, are function-local statics made on first
 * use and then kept, so the views and references handed out stay valid. The permission and asset
 * lookups are binary searches and depend on their tables being sorted by key and by path. Parsing
 * and decompression report bad input as nullopt, while a bad package version or open pattern
 * throws on first use.
 */
#include "app/app_config.hpp"

#include <fnmatch.h>
#include <locale.h>
#include <regex.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <type_traits>

#include <brotli/decode.h>

#include "app/build_settings.hpp"
#include "ov/app_config_data.hpp"
#include "platform/text/trim.hpp"

namespace ov::app_config {

namespace gen = ov::generated::app;

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts "0" but not "07" or an empty text; a value above 18446744073709551615 makes from_chars
// report an error and gives nullopt instead of wrapping.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones of a pre-release take no leading zero.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Also catches a trailing dot: for "rc." the second pass starts at the end of the text and
    // finds an empty identifier.
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
        return false;
    // With the rule on, "rc.01" fails, while "rc.0" and "rc.01a" pass, the latter because it is
    // not purely digits.
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The open pattern, compiled once in the C locale so that matching works on bytes whatever locale the
// process set later.
class OpenMatcher {
 public:
  OpenMatcher() : c_locale_(newlocale(LC_ALL_MASK, "C", nullptr)) {
    if (!c_locale_) throw std::runtime_error("open scope: no C locale");
    const std::string pattern(gen::kOpenPattern);
    // uselocale switches the calling thread only; the previous locale is put back before rc is
    // looked at, so a throw does not leave the thread in the C locale.
    const locale_t previous = uselocale(c_locale_);
    const int rc = regcomp(&regex_, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
    uselocale(previous);
    if (rc != 0) throw std::runtime_error("open scope: the pattern does not compile");
  }
  // A copy would share the locale handle and the memory behind regex_t with the first object.
  OpenMatcher(const OpenMatcher&) = delete;
  OpenMatcher& operator=(const OpenMatcher&) = delete;

  bool matches(std::string_view text) const {
    // regexec sees a C string: a NUL would hide the rest of the text from the whole-text match.
    if (text.find('\0') != std::string_view::npos) return false;
    // [:space:] of the C locale knows only ASCII; no white space of any script may reach the opener.
    if (text::contains_unicode_white_space(text)) return false;
    // A string_view need not end in NUL, which regexec relies on to find the end.
    const std::string copy(text);
    const locale_t previous = uselocale(c_locale_);
    const bool ok = regexec(&regex_, copy.c_str(), 0, nullptr, 0) == 0;
    uselocale(previous);
    return ok;
  }

 private:
  locale_t c_locale_;
  regex_t regex_{};
};

}  // namespace

// Strips the text from the right: build part, then pre-release, then the three numbers. The build
// must go first because it may hold a dash: "1.2.3+a-b" has build "a-b" and no pre-release. Only
// the first dash splits, so "1.2.3-rc-1" has pre-release "rc-1".
std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(text.substr(dash + 1), true)) return std::nullopt;
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

const PackageInfo& package_info() {
  static const PackageInfo info = [] {
    const auto& s = build_settings();
    const auto version = parse_semantic_version(s.version);
    // A throw leaves the static uninitialised, so the next call tries again and throws again.
    if (!version) throw std::runtime_error("package version is not a semantic version: " + s.version);
    return PackageInfo{s.product_name,
                       s.version,
                       *version,
                       std::string(gen::kPackageAuthors),
                       std::string(gen::kPackageDescription),
                       std::string(gen::kPackageName)};
  }();
  return info;
}

std::string_view product_name() {
  return build_settings().product_name;
}
std::string_view identifier() {
  return build_settings().identifier;
}

// The initialiser is positional: its order must follow the fields of WindowConfig, and two swapped
// ints or bools would still compile.
const WindowConfig& main_window() {
  static constexpr WindowConfig window{
      gen::kWindowLabel,       gen::kWindowUrl,         gen::kWindowTitle,     gen::kWindowWidth,
      gen::kWindowHeight,      gen::kWindowMinWidth,    gen::kWindowMinHeight, gen::kWindowCentered,
      gen::kWindowVisible,     gen::kWindowDecorations, gen::kWindowResizable, gen::kWindowMinimizable,
      gen::kWindowMaximizable, gen::kWindowClosable,
  };
  return window;
}

std::string_view uri_scheme() {
  return gen::kUriScheme;
}

std::string_view page_origin() {
  // Static because the caller gets a view, which would dangle if the string were local.
  static const std::string origin = std::string(gen::kUriScheme) + "://localhost";
  return origin;
}

std::string_view page_url() {
  static const std::string url = std::string(page_origin()) + "/" + std::string(gen::kWindowUrl);
  return url;
}

std::string_view content_security_policy() {
  return gen::kContentSecurityPolicy;
}

bool open_url_allowed(std::string_view url) {
  static const OpenMatcher matcher;
  return matcher.matches(url);
}

std::string allow_permission(std::string_view command) {
  std::string id = "allow-" + std::string(command);
  // 6 is the length of "allow-", so only the command's own characters are rewritten.
  std::replace(id.begin() + 6, id.end(), '_', '-');
  return id;
}

std::string deny_permission(std::string_view command) {
  std::string id = "deny-" + std::string(command);
  std::replace(id.begin() + 5, id.end(), '_', '-');
  return id;
}

// Finds the grants for the key, then needs one whose window pattern fits the label. A key without
// grants gives an empty range, so the answer is false.
bool command_allowed(std::string_view window, std::string_view key) {
  const auto set = allowed_set();
  const auto [first, last] = std::equal_range(set.begin(), set.end(), key, [](const auto& a, const auto& b) {
    // equal_range calls the comparison both as (entry, key) and as (key, entry); the type of the
    // first argument tells which.
    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, PermissionEntry>)
      return a.key < b;
    else
      return a < b.key;
  });
  const std::string label(window);
  return std::any_of(first, last, [&](const PermissionEntry& e) {
    // The grant's window is the glob pattern and the caller's label the plain text, so the
    // arguments must not be swapped.
    return fnmatch(std::string(e.window).c_str(), label.c_str(), 0) == 0;
  });
}

const Asset* find_asset(std::string_view path) {
  const auto table = assets();
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const Asset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first path not less than the one asked for, which may be a different
  // one, hence the equality test. The result points into the table and is not a copy.
  return it != table.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.size + 1, '\0');  // one spare byte: a longer stream must fail, not fit
  // In and out: the capacity before the call, the bytes written after it. For an asset of 100
  // bytes the capacity is 101; a stream of 101 bytes decodes but fails the size test, a longer one
  // does not fit.
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(
      asset.brotli_bytes.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli_bytes.data()), &size,
      reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace ov::app_config
