// Masking of secrets, the home folder and launcher folders in texts that leave the machine.
#include "support/redaction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/text/replace.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov::support {
namespace {

constexpr std::string_view kMarker = "<REDACTED>";

constexpr std::array<std::string_view, 20> kKeyValueKeys = {
    "access_token", "refresh_token", "accesstoken", "refreshtoken", "sessiontoken", "session_token", "customtoken",
    "custom_token", "clientsecret", "client_secret", "token", "session", "sid", "sig", "signature", "api_key",
    "apikey", "password", "secret", "key"};

constexpr std::array<std::string_view, 4> kOptions = {"accessToken", "uuid", "xuid", "clientId"};

constexpr std::array<std::string_view, 17> kJsonKeys = {
    "accessToken", "refreshToken", "customToken", "launcherToken", "sessionToken", "session_token",
    "access_token", "refresh_token", "custom_token", "apiKey", "api_key", "authorization", "password",
    "clientSecret", "client_secret", "secret", "token"};

// The forms the fixed lists above miss. No boundary is needed before a key, so "token" also finds
// "idToken", "x-auth-token" or "access_token", and "secret" finds "client_secret".

// A key followed by optional blanks, ":" or "=", optional blanks and its value: "token: x", "access_token = x",
// "X-Api-Key: x", "token:x:uuid".
constexpr std::array<std::string_view, 6> kSeparatedKeys = {"token", "secret", "password", "passwd", "api_key",
                                                            "apikey"};
constexpr std::string_view kDashedApiKey = "api-key";

// A quoted key and a quoted value, in double or single quotes, also escaped inside a string one or more levels
// deep: {'accessToken': 'x'}, "{\"accessToken\":\"x\"}".
constexpr std::array<std::string_view, 13> kQuotedKeys = {"token",  "secret", "password", "passwd", "apikey",
                                                          "api_key", "api-key", "authorization", "xuid",
                                                          "clientsecret", "client_secret", "sessionid",
                                                          "cookie"};

// Credential options of other command lines: --password x, --session token:x:y.
constexpr std::array<std::string_view, 9> kMoreOptions = {"password", "passwd", "token", "secret", "refreshToken",
                                                          "clientSecret", "apiKey", "api-key", "session"};

char fold_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters only: byte offsets stay the same in the folded copy.
std::string fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold_char(c);
  return out;
}

bool ends_key_value(char c) {
  return c == '<' || c == '>' || c == '\'' || c == '"' || c == '\t' || c == '\r' || c == '\n' || c == '&' ||
         c == ' ';
}

bool ends_option_value(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'';
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

struct Patterns {
  std::array<std::string, kKeyValueKeys.size()> key_value;
  std::array<std::string, kKeyValueKeys.size()> encoded_key_value;
  std::array<std::string, kOptions.size()> options;
  std::array<std::string, kMoreOptions.size()> more_options;
  std::array<std::string, kJsonKeys.size()> json;
  std::array<std::string, kSeparatedKeys.size() + 1> separated;
  std::array<std::string, kQuotedKeys.size()> quoted;
  Patterns() {
    for (std::size_t i = 0; i < kKeyValueKeys.size(); ++i) {
      key_value[i] = std::string(kKeyValueKeys[i]) + "=";
      encoded_key_value[i] = std::string(kKeyValueKeys[i]) + "%3d";
    }
    for (std::size_t i = 0; i < kOptions.size(); ++i) options[i] = "--" + fold(kOptions[i]);
    for (std::size_t i = 0; i < kMoreOptions.size(); ++i) more_options[i] = "--" + fold(kMoreOptions[i]);
    for (std::size_t i = 0; i < kJsonKeys.size(); ++i) json[i] = "\"" + fold(kJsonKeys[i]) + "\"";
    for (std::size_t i = 0; i < kSeparatedKeys.size(); ++i) separated[i] = std::string(kSeparatedKeys[i]);
    separated.back() = std::string(kDashedApiKey);
    for (std::size_t i = 0; i < kQuotedKeys.size(); ++i) quoted[i] = std::string(kQuotedKeys[i]);
  }
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Each key in list order over the output of the previous one; the search resumes at the delimiter, so a key
// ending in a later key is matched again.
void key_value_pass(std::string& text) {
  if (text.find('=') == std::string::npos) return;
  std::string folded = fold(text);
  std::string out;
  for (std::size_t k = 0; k < kKeyValueKeys.size(); ++k) {
    const std::string& pattern = patterns().key_value[k];
    std::size_t hit = folded.find(pattern);
    if (hit == std::string::npos) continue;
    out.clear();
    out.reserve(text.size() + 16);
    std::size_t copied = 0;
    while (hit != std::string::npos) {
      out.append(text, copied, hit - copied);
      out += pattern;
      out += kMarker;
      std::size_t end = hit + pattern.size();
      while (end < text.size() && !ends_key_value(text[end])) ++end;
      copied = end;
      hit = folded.find(pattern, end);
    }
    out.append(text, copied);
    text.swap(out);
    folded = fold(text);
  }
}

// What a pattern's hit at one place asks: mask text[start, end) when `mask`, then search again from
// `resume` (npos: no further hit of this pattern).
struct HitStep {
  bool mask = false;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t resume = std::string::npos;
};

// Each pattern in list order over the output of the previous one; `at_hit(hit, pattern_size)` reads `text`.
// `folded` is the folded text and is kept so, for the next pass to share.
template <class Patterns, class AtHit>
void mask_values(std::string& text, std::string& folded, const Patterns& list, AtHit at_hit) {
  std::string out;
  for (const std::string& pattern : list) {
    std::size_t hit = folded.find(pattern);
    if (hit == std::string::npos) continue;
    out.clear();
    std::size_t copied = 0;
    bool changed = false;
    while (hit != std::string::npos) {
      const HitStep step = at_hit(hit, pattern.size());
      if (step.mask) {
        out.append(text, copied, step.start - copied);
        out += kMarker;
        copied = step.end;
        changed = true;
      }
      if (step.resume == std::string::npos) break;
      hit = folded.find(pattern, step.resume);
    }
    if (!changed) continue;
    out.append(text, copied);
    text.swap(out);
    folded = fold(text);
  }
}

template <class Patterns, class AtHit>
void mask_values(std::string& text, const Patterns& list, AtHit at_hit) {
  std::string folded = fold(text);
  mask_values(text, folded, list, at_hit);
}

// The value starting at `value`: inside its quotes up to the closing one or the line's end, else up to `ends`.
std::pair<std::size_t, std::size_t> value_span(const std::string& text, std::size_t value, bool (*ends)(char)) {
  const std::size_t n = text.size();
  if (value < n && (text[value] == '"' || text[value] == '\'')) {
    const char quote = text[value];
    std::size_t end = value + 1;
    while (end < n && text[end] != quote && text[end] != '\r' && text[end] != '\n') ++end;
    return {value + 1, end};
  }
  std::size_t end = value;
  while (end < n && !ends(text[end])) ++end;
  return {value, end};
}

template <class List>
void option_pass(std::string& text, std::string& folded, const List& options) {
  if (text.find("--") == std::string::npos) return;
  mask_values(text, folded, options, [&text](std::size_t hit, std::size_t pattern_size) {
    const std::size_t n = text.size();
    const std::size_t after = hit + pattern_size;
    if (after >= n) return HitStep{};
    std::size_t value = after;
    if (text[after] == '=') {
      value = after + 1;
    } else if (text[after] == ' ' || text[after] == '\t') {
      while (value < n && (text[value] == ' ' || text[value] == '\t')) ++value;
      if (value >= n) return HitStep{};
    } else {
      return HitStep{.resume = after};
    }
    const auto [start, end] = value_span(text, value, ends_option_value);
    return HitStep{.mask = end > start, .start = start, .end = end, .resume = end};
  });
}

template <class List>
void option_pass(std::string& text, const List& options) {
  if (text.find("--") == std::string::npos) return;
  std::string folded = fold(text);
  option_pass(text, folded, options);
}

bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (fold_char(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

void append_header_line(std::string& out, std::string_view line) {
  std::string_view rest = text::trim_start(line);
  if (starts_with_folded(rest, "authorization:")) {
    out.append(line.substr(0, line.size() - rest.size()));
    out += "Authorization: <REDACTED>";
  } else {
    out.append(line);
  }
}

// Lines split at LF (one CR before it dropped), masked, joined with LF; a final LF starts no line.
void header_pass(std::string& text) {
  if (text.find('\n') == std::string::npos) {
    std::string_view rest = text::trim_start(text);
    if (!starts_with_folded(rest, "authorization:")) return;
    std::string out;
    append_header_line(out, text);
    text.swap(out);
    return;
  }
  std::string out;
  out.reserve(text.size());
  std::string_view all(text);
  std::size_t pos = 0;
  bool first = true;
  while (pos < all.size()) {
    std::size_t lf = all.find('\n', pos);
    std::string_view line = all.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    append_header_line(out, line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  text.swap(out);
}

void json_pass(std::string& text) {
  if (text.find('"') == std::string::npos) return;
  mask_values(text, patterns().json, [&text](std::size_t hit, std::size_t pattern_size) {
    const std::size_t n = text.size();
    const std::size_t after_key = hit + pattern_size;
    std::size_t p = after_key;
    while (p < n && is_ascii_space(text[p])) ++p;
    if (p >= n || text[p] != ':') return HitStep{.resume = after_key};
    ++p;
    while (p < n && is_ascii_space(text[p])) ++p;
    if (p >= n || text[p] != '"') return HitStep{.resume = after_key};
    const std::size_t start = p + 1;
    std::size_t end = start;
    while (end < n && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end >= n) return HitStep{.resume = after_key};
    return HitStep{.mask = true, .start = start, .end = end, .resume = end};
  });
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_base64url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Where an unquoted value of the added forms ends.
bool ends_bare_value(char c) {
  return is_ascii_space(c) || c == '<' || c == '>' || c == '"' || c == '\'' || c == '&' || c == ',' || c == ';' ||
         c == ')' || c == ']' || c == '}';
}

// The value at `value`: quoted (the quotes stay) or bare. Never masks the marker itself again.
HitStep value_at(const std::string& text, std::size_t value, std::size_t resume_if_none) {
  const std::size_t n = text.size();
  // The key-value pass stops at a quote: password="x" leaves it as password=<REDACTED>"x".
  std::size_t after_markers = value;
  while (text.compare(after_markers, kMarker.size(), kMarker) == 0) after_markers += kMarker.size();
  if (after_markers != value) {
    if (after_markers >= n || (text[after_markers] != '"' && text[after_markers] != '\'')) {
      return HitStep{.resume = resume_if_none};
    }
    value = after_markers;
  }
  const auto [start, end] = value_span(text, value, ends_bare_value);
  if (end == start || std::string_view(text).substr(start, end - start) == kMarker) {
    return HitStep{.resume = resume_if_none};
  }
  return HitStep{.mask = true, .start = start, .end = end, .resume = end};
}

// key%3Dvalue: the key-value pass's keys with a percent-encoded "=".
void encoded_key_value_pass(std::string& text, std::string& folded) {
  if (folded.find("%3d") == std::string::npos) return;
  mask_values(text, folded, patterns().encoded_key_value, [&text](std::size_t hit, std::size_t pattern_size) {
    const std::size_t start = hit + pattern_size;
    std::size_t end = start;
    while (end < text.size() && !ends_key_value(text[end]) &&
           !(text[end] == '%' && end + 2 < text.size() && text[end + 1] == '2' &&
             (text[end + 2] == '6' || text[end + 2] == '0'))) {
      ++end;
    }
    if (end == start) return HitStep{.resume = start};
    return HitStep{.mask = true, .start = start, .end = end, .resume = end};
  });
}

// key : value and key = value, the key not in quotes (a quoted key is the quoted pass's). Found from each
// separator back to the key before it, which costs one look per ":" or "=" rather than a search per key.
void separated_pass(std::string& text) {
  // Two plain searches: find_first_of looks each byte up in its set, several times slower on long logs.
  auto next_separator = [&text](std::size_t from) {
    return std::min(text.find(':', from), text.find('=', from));
  };
  const std::size_t first = next_separator(0);
  if (first == std::string::npos) return;
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  const std::size_t n = text.size();
  for (std::size_t p = first; p != std::string::npos && p < n; p = next_separator(p + 1)) {
    if (p < copied) continue;
    if (text[p] == ':' && p + 1 < n && text[p + 1] == ':') {  // "Token::next" is a scope, not a value
      ++p;
      continue;
    }
    std::size_t key_end = p;
    while (key_end > copied && is_blank(text[key_end - 1])) --key_end;
    bool keyed = false;
    for (const std::string& key : patterns().separated) {
      if (key_end - copied < key.size()) continue;
      const std::size_t at = key_end - key.size();
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i) same = fold_char(text[at + i]) == key[i];
      if (same) {
        keyed = true;
        break;
      }
    }
    if (!keyed) continue;
    std::size_t value = p + 1;
    while (value < n && is_blank(text[value])) ++value;
    const HitStep step = value_at(text, value, p + 1);
    if (!step.mask) continue;
    out.append(text, copied, step.start - copied);
    out += kMarker;
    copied = step.end;
    changed = true;
    p = step.end - 1;
  }
  if (!changed) return;
  out.append(text, copied);
  text.swap(out);
}

// The number of backslashes right before `at`.
std::size_t backslashes_before(const std::string& text, std::size_t at) {
  std::size_t count = 0;
  while (count < at && text[at - 1 - count] == '\\') ++count;
  return count;
}

// Whether `level` backslashes then `quote` stand at `at`, with no further backslash before them.
bool quote_at_level(const std::string& text, std::size_t at, std::size_t level, char quote) {
  if (at + level >= text.size() || text[at + level] != quote) return false;
  for (std::size_t i = 0; i < level; ++i) {
    if (text[at + i] != '\\') return false;
  }
  return at == 0 || text[at - 1] != '\\';
}

// "key": "value" in double or single quotes, at any depth of escaping (the quotes of a JSON text held in a
// JSON string are \", those of one more level \\\"). Non-string values keep their text.
void quoted_pass(std::string& text, std::string& folded) {
  if (text.find('"') == std::string::npos && text.find('\'') == std::string::npos) return;
  mask_values(text, folded, patterns().quoted, [&text](std::size_t hit, std::size_t pattern_size) {
    const std::size_t n = text.size();
    const std::size_t after = hit + pattern_size;
    // The key may be the end of a longer name ("accessToken"): its opening quote is where the name starts.
    std::size_t open = hit;
    while (open > 0 && (is_base64url(text[open - 1]) || text[open - 1] == '.')) --open;
    if (open == 0 || (text[open - 1] != '"' && text[open - 1] != '\'')) return HitStep{.resume = after};
    const char key_quote = text[open - 1];
    const std::size_t level = backslashes_before(text, open - 1);
    if (!quote_at_level(text, after, level, key_quote)) return HitStep{.resume = after};
    std::size_t p = after + level + 1;
    while (p < n && is_ascii_space(text[p])) ++p;
    if (p >= n || text[p] != ':') return HitStep{.resume = after};
    ++p;
    while (p < n && is_ascii_space(text[p])) ++p;
    char value_quote = 0;
    for (char q : {'"', '\''}) {
      if (quote_at_level(text, p, level, q)) value_quote = q;
    }
    if (value_quote == 0) return HitStep{.resume = after};
    const std::size_t start = p + level + 1;
    std::size_t end = start;
    if (level == 0) {
      while (end < n && text[end] != value_quote) end += text[end] == '\\' ? 2 : 1;
    } else {
      while (end < n && !quote_at_level(text, end, level, value_quote)) ++end;
    }
    if (end >= n) return HitStep{.resume = after};
    if (std::string_view(text).substr(start, end - start) == kMarker) return HitStep{.resume = end};
    return HitStep{.mask = true, .start = start, .end = end, .resume = end};
  });
}

// Whether any of the passes below could match, without folding the text: most log lines hold none of these.
bool needs_folded_passes(std::string_view text) {
  for (char c : {'%', '"', '\''}) {
    if (text.find(c) != std::string_view::npos) return true;
  }
  if (text.find("--") != std::string_view::npos) return true;
  for (char c : {'b', 'B'}) {
    for (std::size_t b = text.find(c); b != std::string_view::npos; b = text.find(c, b + 1)) {
      if (starts_with_folded(text.substr(b), "bearer")) return true;
    }
  }
  return false;
}

// "Bearer x" wherever it stands.
void bearer_pass(std::string& text, std::string& folded) {
  static const std::array<std::string, 1> bearer = {"bearer"};
  if (folded.find("bearer") == std::string::npos) return;
  mask_values(text, folded, bearer, [&text](std::size_t hit, std::size_t pattern_size) {
    const std::size_t after = hit + pattern_size;
    std::size_t p = after;
    while (p < text.size() && is_blank(text[p])) ++p;
    if (p == after) return HitStep{.resume = after};
    std::size_t end = p;
    while (end < text.size() && !ends_bare_value(text[end])) ++end;
    if (end == p) return HitStep{.resume = after};
    return HitStep{.mask = true, .start = p, .end = end, .resume = end};
  });
}

// scheme://user:password@host: the password, or a lone user part (often a token).
void url_userinfo_pass(std::string& text) {
  std::size_t scheme = text.find("://");
  if (scheme == std::string::npos) return;
  std::string out;
  std::size_t copied = 0;
  for (; scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    const std::size_t begin = scheme + 3;
    std::size_t end = begin;
    while (end < text.size() && !is_ascii_space(text[end]) && text[end] != '/' && text[end] != '?' &&
           text[end] != '#' && text[end] != '"' && text[end] != '\'' && text[end] != '<' && text[end] != '>') {
      ++end;
    }
    if (begin < copied || end == begin) continue;
    const std::size_t at = text.rfind('@', end - 1);
    if (at == std::string::npos || at < begin) continue;
    const std::size_t colon = text.find(':', begin);
    const std::size_t start = colon != std::string::npos && colon < at ? colon + 1 : begin;
    if (start == at || std::string_view(text).substr(start, at - start) == kMarker) continue;
    out.append(text, copied, start - copied);
    out += kMarker;
    copied = at;
  }
  if (copied == 0) return;
  out.append(text, copied);
  text.swap(out);
}

// A JSON web token: three base64url parts joined by dots, the first an encoded JSON object ("eyJ").
void jwt_pass(std::string& text) {
  std::size_t hit = text.find("eyJ");
  if (hit == std::string::npos) return;
  std::string out;
  std::size_t copied = 0;
  for (; hit != std::string::npos; hit = text.find("eyJ", hit + 1)) {
    if (hit < copied || (hit > 0 && is_base64url(text[hit - 1]))) continue;
    std::size_t end = hit;
    std::size_t parts = 1;
    std::size_t part_start = hit;
    bool short_part = false;
    for (;;) {
      while (end < text.size() && is_base64url(text[end])) ++end;
      if (parts < 3 && end - part_start < 2) short_part = true;
      if (parts == 3 || end >= text.size() || text[end] != '.') break;
      ++end;
      part_start = end;
      ++parts;
    }
    if (parts < 3 || short_part) continue;
    out.append(text, copied, hit - copied);
    out += kMarker;
    copied = end;
    hit = end - 1;
  }
  if (copied == 0) return;
  out.append(text, copied);
  text.swap(out);
}

constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemPrivate = "PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END";

// Where the body of a private-key block opened at `begin` starts, or npos when `begin` opens none.
std::size_t pem_body(std::string_view text, std::size_t begin) {
  const std::size_t label = begin + kPemBegin.size();
  const std::size_t line_end = std::min(text.find_first_of("\r\n", label), text.size());
  const std::size_t key = text.substr(0, line_end).find(kPemPrivate, label);
  if (key == std::string_view::npos || key - label > 40) return std::string_view::npos;
  return key + kPemPrivate.size();
}

// Whether a private-key block opened in the text is still open at its end.
bool leaves_private_key_open(std::string_view text) {
  std::size_t begin = text.find(kPemBegin);
  while (begin != std::string_view::npos) {
    const std::size_t body = pem_body(text, begin);
    if (body == std::string_view::npos) {
      begin = text.find(kPemBegin, begin + 1);
      continue;
    }
    const std::size_t end = text.find(kPemEnd, body);
    if (end == std::string_view::npos) return true;
    begin = text.find(kPemBegin, end);
  }
  return false;
}

// A private-key block: everything between its BEGIN and END lines (to the end of the text when it has none).
void pem_pass(std::string& text) {
  std::size_t begin = text.find(kPemBegin);
  if (begin == std::string::npos) return;
  std::string out;
  std::size_t copied = 0;
  for (; begin != std::string::npos; begin = text.find(kPemBegin, begin + 1)) {
    if (begin < copied) continue;
    const std::size_t body = pem_body(text, begin);
    if (body == std::string::npos) continue;
    const std::size_t end = std::min(text.find(kPemEnd, body), text.size());
    out.append(text, copied, body - copied);
    out += kMarker;
    copied = end;
    if (end == text.size()) break;
  }
  if (copied == 0) return;
  out.append(text, copied);
  text.swap(out);
}

// A folder made only of "/" would turn every slash into the marker.
bool maskable_folder(std::string_view folder) {
  return !folder.empty() && folder.find_first_not_of('/') != std::string_view::npos;
}

void replace_folder(std::string& text, const std::string& folder, std::string_view marker) {
  if (!maskable_folder(folder)) return;
  text::replace_all(text, folder, marker);
  std::string slashed = folder;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  text::replace_all(text, slashed, marker);
}

std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(fs::path_to_lossy(p));
  return out;
}

}  // namespace

std::string redaction_home() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* value = std::getenv(name);
    if (value && text::is_valid_utf8(value)) return value;
  }
  return {};
}

std::string redact_secrets_with_home(std::string_view input, std::string_view home,
                                     const std::vector<std::string>& extra_paths) {
  std::string text(input);
  pem_pass(text);
  key_value_pass(text);
  option_pass(text, patterns().options);
  header_pass(text);
  json_pass(text);
  separated_pass(text);
  if (needs_folded_passes(text)) {
    std::string folded = fold(text);
    encoded_key_value_pass(text, folded);
    quoted_pass(text, folded);
    option_pass(text, folded, patterns().more_options);
    bearer_pass(text, folded);
  }
  url_userinfo_pass(text);
  jwt_pass(text);
  replace_folder(text, std::string(home), "<USER_HOME>");
  for (const auto& path : extra_paths) replace_folder(text, path, "<OMBREL_PATH>");
  return text;
}

std::string redact_secrets(std::string_view text, const std::vector<std::filesystem::path>& extra_paths) {
  return redact_secrets_with_home(text, redaction_home(), path_texts(extra_paths));
}

namespace {

class BufferedOut {
 public:
  BufferedOut(int fd, const std::filesystem::path& path) : fd_(fd), path_(path) { buffer_.reserve(kSize); }
  Status write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kSize) OV_TRY_VOID(flush());
    if (bytes.size() >= kSize) return write_all(bytes);
    buffer_.append(bytes);
    return {};
  }
  Status flush() {
    OV_TRY_VOID(write_all(buffer_));
    buffer_.clear();
    return {};
  }

 private:
  static constexpr std::size_t kSize = 8192;
  Status write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("Ecriture " + fs::path_to_lossy(path_) + ": " + last_os_error_text());
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  int fd_;
  const std::filesystem::path& path_;
  std::string buffer_;
};

}  // namespace

Status copy_file_redacted(const std::filesystem::path& source, const std::filesystem::path& destination,
                          const std::vector<std::filesystem::path>& extra_paths) {
  // Opened without blocking so that a pipe under a log's name cannot hang the copy.
  fs::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return fail("Lecture " + fs::path_to_lossy(source) + ": " + last_os_error_text());
  return copy_fd_redacted(in.get(), source, destination, extra_paths);
}

Status copy_fd_redacted(int source_fd, const std::filesystem::path& source, const std::filesystem::path& destination,
                        const std::vector<std::filesystem::path>& extra_paths) {
  auto read_error = [&] { return fail("Lecture " + fs::path_to_lossy(source) + ": " + last_os_error_text()); };
  struct stat st {};
  if (::fstat(source_fd, &st) != 0) return read_error();
  if (!S_ISREG(st.st_mode)) {
    return fail("Lecture " + fs::path_to_lossy(source) + ": " + os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  fs::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return fail("Ecriture " + fs::path_to_lossy(destination) + ": " + last_os_error_text());

  const std::string home = redaction_home();
  const std::vector<std::string> paths = path_texts(extra_paths);
  BufferedOut writer(out.get(), destination);
  bool in_private_key = false;
  auto emit_line = [&](std::string_view line) -> Status {
    std::size_t body = line.size();
    if (body > 0 && line[body - 1] == '\n') {
      --body;
      if (body > 0 && line[body - 1] == '\r') --body;
    }
    const std::string text = text::to_lossy_utf8(line.substr(0, body));
    // A private key spans lines: those inside its block are masked whole.
    std::string redacted;
    if (in_private_key) {
      const std::size_t end = text.find(kPemEnd);
      if (end == std::string::npos) {
        redacted = kMarker;
      } else {
        const std::string_view rest = std::string_view(text).substr(end);
        redacted = std::string(kMarker) + redact_secrets_with_home(rest, home, paths);
        in_private_key = leaves_private_key_open(rest);
      }
    } else {
      redacted = redact_secrets_with_home(text, home, paths);
      in_private_key = leaves_private_key_open(text);
    }
    OV_TRY_VOID(writer.write(redacted));
    return writer.write(line.substr(body));
  };

  std::array<char, 8192> block{};
  std::string pending;
  std::size_t total = 0;
  while (total < kRedactedCopyLimit) {
    const std::size_t want = std::min(block.size(), kRedactedCopyLimit - total);
    ssize_t n = ::read(source_fd, block.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_error();
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    std::string_view chunk(block.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      if (pending.empty()) {
        OV_TRY_VOID(emit_line(chunk.substr(0, lf + 1)));
      } else {
        pending.append(chunk.substr(0, lf + 1));
        OV_TRY_VOID(emit_line(pending));
        pending.clear();
      }
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!pending.empty()) OV_TRY_VOID(emit_line(pending));
  return writer.flush();
}

}  // namespace ov::support
