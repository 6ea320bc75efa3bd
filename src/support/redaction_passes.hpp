// What the redaction passes share: counted searches, character classes, the masking loop over a pattern's
// hits, and the passes of the further secret forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/ascii.hpp"

namespace ov::support::detail {

inline constexpr std::string_view kMarker = "<REDACTED>";
inline constexpr std::size_t npos = std::string_view::npos;

// Every byte a pass reads goes through these, counted on the calling thread: the count is the redaction's
// cost, which must stay linear in the text.
inline thread_local std::uint64_t scan_steps = 0;

inline void count_read(std::size_t bytes) { scan_steps += bytes; }

inline std::size_t seek(std::string_view text, char c, std::size_t from) {
  if (from >= text.size()) return npos;
  const std::size_t at = text.find(c, from);
  count_read((at == npos ? text.size() : at + 1) - from);
  return at;
}

inline std::size_t seek(std::string_view text, std::string_view needle, std::size_t from) {
  if (from >= text.size()) return npos;
  const std::size_t at = text.find(needle, from);
  count_read((at == npos ? text.size() : at + needle.size()) - from);
  return at;
}

// The first position at or after `from` where `keep` fails.
template <class Keep>
std::size_t skip(std::string_view text, std::size_t from, Keep keep) {
  std::size_t at = from;
  while (at < text.size() && keep(text[at])) ++at;
  count_read(at - from);
  return at;
}

// Back from `to` while `keep` holds for the byte before, never below `floor`.
template <class Keep>
std::size_t skip_back(std::string_view text, std::size_t to, std::size_t floor, Keep keep) {
  std::size_t at = to;
  while (at > floor && keep(text[at - 1])) --at;
  count_read(to - at);
  return at;
}

// ASCII letters only: byte offsets stay the same in the folded copy.
inline std::string fold(std::string_view text) {
  count_read(text.size());
  return text::ascii_lower(text);
}

inline bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (text::ascii_lower(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

inline bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_base64url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
// A character of a word: "token" is not whole in "encrypt_token" or "travelerstoken".
inline bool is_word(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

inline bool ends_key_value(char c) {
  return c == '<' || c == '>' || c == '\'' || c == '"' || c == '\t' || c == '\r' || c == '\n' || c == '&' ||
         c == ' ';
}

inline bool ends_option_value(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'';
}

inline bool ends_list_item(char c) {
  return ends_option_value(c) || c == ',' || c == ']';
}

// A text rebuilt with spans of it masked, given in order; `finish` puts the result in its place.
class Masking {
 public:
  explicit Masking(std::string& text) : text_(text) {}
  void mask(std::size_t start, std::size_t end) {
    out_.append(text_, copied_, start - copied_);
    out_ += kMarker;
    copied_ = end;
    masked_ = true;
  }
  // Where the last masked span ends: nothing before it is looked at again.
  std::size_t copied() const { return copied_; }
  void finish() {
    if (!masked_) return;
    out_.append(text_, copied_);
    text_.swap(out_);
  }

 private:
  std::string& text_;
  std::string out_;
  std::size_t copied_ = 0;
  bool masked_ = false;
};

// What a pattern's hit at one place asks: mask text[start, end) when `mask`, then search again from
// `resume` (npos: no further hit of this pattern).
struct HitStep {
  bool mask = false;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t resume = npos;
};

// Each pattern in list order over the output of the previous one; `at_hit(hit, pattern_size)` reads `text`.
// `folded` is the folded text and is kept so, for the next pass to share.
template <class Patterns, class AtHit>
void mask_values(std::string& text, std::string& folded, const Patterns& list, AtHit at_hit) {
  std::string out;
  for (const std::string& pattern : list) {
    std::size_t hit = seek(folded, pattern, 0);
    if (hit == npos) continue;
    out.clear();
    std::size_t copied = 0;
    bool changed = false;
    while (hit != npos) {
      const HitStep step = at_hit(hit, pattern.size());
      if (step.mask) {
        out.append(text, copied, step.start - copied);
        out += kMarker;
        copied = step.end;
        changed = true;
      }
      if (step.resume == npos) break;
      hit = seek(folded, pattern, step.resume);
    }
    if (!changed) continue;
    out.append(text, copied);
    text.swap(out);
    folded = fold(text);
  }
}

// The value starting at `value`: inside its quotes up to the closing one or the line's end, else up to
// `ends`.
template <class Ends>
std::pair<std::size_t, std::size_t> value_span(std::string_view text, std::size_t value, Ends ends) {
  if (value < text.size() && (text[value] == '"' || text[value] == '\'')) {
    const char quote = text[value];
    const std::size_t end =
        skip(text, value + 1, [quote](char c) { return c != quote && c != '\r' && c != '\n'; });
    return {value + 1, end};
  }
  return {value, skip(text, value, [ends](char c) { return !ends(c); })};
}

// The key-value pass's keys and the command-line pass's options, in their order.
inline constexpr std::array<std::string_view, 20> kKeyValueKeys = {
    "access_token", "refresh_token", "accesstoken", "refreshtoken", "sessiontoken", "session_token",
    "customtoken", "custom_token", "clientsecret", "client_secret", "token", "session", "sid", "sig",
    "signature", "api_key", "apikey", "password", "secret", "key"};
inline constexpr std::array<std::string_view, 4> kOptions = {"accessToken", "uuid", "xuid", "clientId"};
// Credential options of other command lines: --password x, --session token:x:y.
inline constexpr std::array<std::string_view, 9> kMoreOptions = {
    "password", "passwd", "token", "secret", "refreshToken", "clientSecret", "apiKey", "api-key", "session"};

// The further forms, each over the output of the one before.
void pem_pass(std::string& text);
bool leaves_private_key_open(std::string_view text);
inline constexpr std::string_view kPemEnd = "-----END";
void separated_pass(std::string& text);
// Where a password or secret at `at` ends, or npos for none: the rest of the line or of its ", "/"; " item,
// or with `one_word` one word.
std::size_t password_end(std::string_view text, std::size_t at, bool one_word);
void encoded_key_value_pass(std::string& text);
void quoted_pass(std::string& text);
void xml_pass(std::string& text);
void bearer_pass(std::string& text, std::string& folded);
void url_userinfo_pass(std::string& text);
void jwt_pass(std::string& text);

// An option, a header, a Bearer with no header name before it or a JSON key at the end of a line whose value
// is written on the next one.
enum class NextValue : unsigned char { none, option, header, bare_bearer, json_colon, json_string };
NextValue value_left_open(std::string_view line);
void mask_value_left_open(std::string& line, NextValue open);

// What a line leaves open for the next: a value on the next line, or a web token cut by the line break with
// the dots it had (-1 for none).
struct LineCarry {
  NextValue value = NextValue::none;
  int token_dots = -1;
};
// Masks at the start of a raw line what the line before left open, and at its end a web token cut there;
// `carry` becomes what this line leaves open.
void carry_into_line(std::string& line, LineCarry& carry);
// The same over each line of a text.
void carry_values_across_lines(std::string& text);

}  // namespace ov::support::detail
