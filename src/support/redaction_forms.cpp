// The secret forms that real reports carry beyond the fixed key lists: private keys, key: value, quoted and
// escaped keys, XML elements, percent-encoded pairs, Bearer tokens, URL passwords, web tokens, and values
// written on the line after their key.
#include <algorithm>
#include <string>
#include <tuple>

#include "platform/text/ascii.hpp"
#include "platform/text/hex.hpp"
#include "platform/text/trim.hpp"
#include "support/redaction_passes.hpp"

namespace ov::support::detail {
namespace {

// Words that name a credential before ":" or "=" when they stand whole ("token: x", not "encrypt_token: x").
constexpr std::array<std::string_view, 17> kSeparatedKeys = {
    "token", "secret", "password", "passwd", "api_key", "apikey", "access_token", "refresh_token",
    "accesstoken", "refreshtoken", "sessiontoken", "session_token", "customtoken", "custom_token",
    "clientsecret", "client_secret", "launchertoken"};
constexpr std::size_t kLongestSeparatedKey = 13;
// The credential words a compound key may end in after "_" or a camel step: auth_token, authToken.
constexpr std::array<std::string_view, 6> kCredentialWords = {"token",  "secret", "password",
                                                              "passwd", "apikey", "api_key"};

// A quoted key or an element whose name ends in one of these holds a credential: "idToken", "x-auth-token".
constexpr std::array<std::string_view, 13> kQuotedKeys = {
    "token", "secret", "password", "passwd", "apikey", "api_key", "api-key", "authorization", "xuid",
    "clientsecret", "client_secret", "sessionid", "cookie"};

// JSON inside JSON strings quotes with 1, 3, 7... backslashes; deeper than this is not looked at.
constexpr std::size_t kDeepestQuoteLevel = 31;

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

// The characters of a quoted key's name and of a web token.
bool is_name_char(char c) { return is_base64url(c) || c == '.'; }

constexpr std::size_t kLongestQuotedKey = 13;

bool ends_in_credential_name(std::string_view name) {
  std::array<char, kLongestQuotedKey> letters{};
  const std::size_t length = std::min(name.size(), kLongestQuotedKey);
  for (std::size_t i = 0; i < length; ++i) letters[i] = text::ascii_lower(name[name.size() - length + i]);
  const std::string_view tail(letters.data(), length);
  return std::any_of(kQuotedKeys.begin(), kQuotedKeys.end(),
                     [tail](std::string_view key) { return tail.ends_with(key); });
}

// The length of a web token at `at` (three base64url parts joined by dots, the first "eyJ", the first two of
// two characters or more), or 0.
std::size_t jwt_length(std::string_view text, std::size_t at) {
  if (text.substr(at, 3) != "eyJ") return 0;
  std::size_t end = at;
  for (int part = 0; part < 3; ++part) {
    const std::size_t start = end;
    end = skip(text, end, is_base64url);
    if (part == 2) break;
    if (end - start < 2 || end >= text.size() || text[end] != '.') return 0;
    ++end;
  }
  return end - at;
}

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

// A character of a credential value: base64 (standard or url-safe), hex, dotted and ~-joined tokens.
bool is_credential_char(char c) {
  return is_base64url(c) || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

// Punctuation a value may hold, but which ends a sentence when it ends the value.
bool is_sentence_punctuation(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == ')' || c == ']' || c == '}';
}

// What a key names: nothing, a credential such as a token, or a password or secret (whose value may be any
// text).
enum class Named { none, credential, password };

// Where the value at `at` ends when it has a credential's shape, else npos: at least 8 credential characters,
// or a web token. Sentence punctuation ending it stays outside.
std::size_t credential_end(std::string_view text, std::size_t at) {
  const std::size_t run =
      skip(text, at, [](char c) { return is_credential_char(c) || is_sentence_punctuation(c); });
  const std::size_t end = skip_back(text, run, at, is_sentence_punctuation);
  return end - at >= 8 || jwt_length(text, at) > 0 ? end : npos;
}

// The same after a token or API key, which also takes a short value that looks generated: 6 or 7 characters
// with a digit, or with a capital after the first character beside a small letter ("aB3dE9", not "expired"
// nor "Expired").
std::size_t keyed_credential_end(std::string_view text, std::size_t at) {
  const std::size_t end = credential_end(text, at);
  if (end != npos) return end;
  const std::size_t run =
      skip(text, at, [](char c) { return is_credential_char(c) || is_sentence_punctuation(c); });
  const std::size_t short_end = skip_back(text, run, at, is_sentence_punctuation);
  if (short_end - at < 6 || short_end - at > 7) return npos;
  const std::string_view value = text.substr(at, short_end - at);
  const bool digit = std::any_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool lower = std::any_of(value.begin(), value.end(), is_lower);
  const bool inner_upper = std::any_of(value.begin() + 1, value.end(), is_upper);
  return digit || (lower && inner_upper) ? short_end : npos;
}

// Values after a password or secret key that say something about it rather than being it.
constexpr std::array<std::string_view, 21> kPasswordWords = {
    "default",  "none",         "null",    "(not set)", "expired", "true",     "false",   "yes",
    "no",       "n/a",          "-",       "empty",     "<empty>", "disabled", "enabled", "ok",
    "required", "not required", "unknown", "hidden",    "sent"};

bool is_password_word(std::string_view value) {
  if (!value.empty() && value.find_first_not_of('*') == npos) return true;
  return std::any_of(kPasswordWords.begin(), kPasswordWords.end(), [value](std::string_view word) {
    return value.size() == word.size() && starts_with_folded(value, word);
  });
}

}  // namespace

// Where the value at `at` after a password or secret key ends: the rest of the line, up to a comma or
// semicolon followed by a blank ("password: correct horse battery staple, user: Steve"); with `one_word` (an
// "=" with no blank beside it) one word, as the key-value pass takes it. Blanks and sentence punctuation
// ending it stay outside. npos for an empty value or one of the words above.
std::size_t password_end(std::string_view text, std::size_t at, bool one_word) {
  std::size_t run = at;
  if (one_word) {
    run = skip(text, at, [](char c) { return !ends_key_value(c); });
  } else {
    for (;;) {
      run = skip(text, run, [](char c) { return c != '\n' && c != '\r' && c != ',' && c != ';'; });
      if (run >= text.size() || text[run] == '\n' || text[run] == '\r') break;
      if (run + 1 == text.size() || is_blank(text[run + 1])) break;
      ++run;
    }
  }
  const std::size_t trimmed = skip_back(text, run, at, is_blank);
  const std::size_t end = skip_back(text, trimmed, at, is_sentence_punctuation);
  if (end == at || is_password_word(text.substr(at, trimmed - at)) ||
      is_password_word(text.substr(at, end - at))) {
    return npos;
  }
  return end;
}

namespace {

// Whether a value standing with no key beside it looks generated rather than written: a digit, a symbol of
// the credential characters or a capital after a small letter. "Starting" does not.
bool looks_generated(std::string_view value) {
  count_read(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if ((c >= '0' && c <= '9') || (is_credential_char(c) && !is_lower(c) && !is_upper(c))) return true;
    if (i > 0 && is_upper(c) && is_lower(value[i - 1])) return true;
  }
  return false;
}

// Where the credential value carried onto a line from the line before ends, or npos: the value at `at`,
// opened by a quote or not, shaped as a credential and looking generated. An option is not such a value.
std::size_t carried_credential_end(std::string_view line, std::size_t at) {
  if (line.substr(at).starts_with("--")) return npos;
  if (at < line.size() && is_quote(line[at])) ++at;
  const std::size_t end = credential_end(line, at);
  return end != npos && looks_generated(line.substr(at, end - at)) ? end : npos;
}

// Whether a word is hex digits and dashes after an optional "0x": a hash, an address or a UUID.
bool is_hex_word(std::string_view word) {
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.remove_prefix(2);
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return c == '-' || text::hex_digit_value(c) >= 0; });
}

// Twelve random bytes in base64.
constexpr std::size_t kShortestBareToken = 16;

// A word of a token's alphabet: 16 characters or more of base64 or base64url ("=" only as padding at its
// end) holding a small letter, a capital and a digit, neither a hex word nor beginning with "/". A time, a
// URL, a hash, a UUID, a dotted class name or a path is none.
bool is_token_word(std::string_view word) {
  if (word.size() < kShortestBareToken || word[0] == '/' || is_hex_word(word)) return false;
  for (int pad = 0; pad < 2 && word.back() == '='; ++pad) word.remove_suffix(1);
  count_read(word.size());
  auto has = [word](auto test) { return std::any_of(word.begin(), word.end(), test); };
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return is_base64url(c) || c == '+' || c == '/'; }) &&
         has(is_lower) && has(is_upper) && has([](char c) { return c >= '0' && c <= '9'; });
}

// Where the token carried onto a line by a bare "Bearer" ends, or npos: a web token or a token's word, after
// an opening quote, up to a blank or a quote, sentence punctuation ending it left outside.
std::size_t carried_token_end(std::string_view line, std::size_t at) {
  if (line.substr(at).starts_with("--")) return npos;
  if (at < line.size() && is_quote(line[at])) ++at;
  const std::size_t run = skip(line, at, [](char c) { return !is_blank(c) && !is_quote(c); });
  const std::size_t jwt = jwt_length(line, at);
  if (jwt > 0 && at + jwt == skip_back(line, run, at + jwt, is_sentence_punctuation)) return at + jwt;
  const std::size_t end = skip_back(line, run, at, is_sentence_punctuation);
  return is_token_word(line.substr(at, end - at)) ? end : npos;
}

// The number of backslashes right before `at`.
std::size_t backslashes_before(std::string_view text, std::size_t at) {
  return at - skip_back(text, at, 0, [](char c) { return c == '\\'; });
}

// Whether `level` backslashes then `quote` stand at `at`, with no further backslash before them.
bool quote_at_level(std::string_view text, std::size_t at, std::size_t level, char quote) {
  if (at + level >= text.size() || text[at + level] != quote) return false;
  for (std::size_t i = 0; i < level; ++i) {
    if (text[at + i] != '\\') return false;
  }
  return at == 0 || text[at - 1] != '\\';
}

// The quoted name starting at `from`, folded into `name` with its \u escapes (written with level + 1
// backslashes) decoded: "access\u0054oken" is accesstoken. Answers where the name ends.
std::size_t decode_name(std::string_view text, std::size_t from, std::size_t level, std::string& name) {
  name.clear();
  std::size_t at = from;
  while (at < text.size()) {
    if (is_name_char(text[at])) {
      name += text::ascii_lower(text[at++]);
      continue;
    }
    const std::size_t u = at + level + 1;
    if (u + 5 > text.size() || text[u] != 'u') break;
    if (text.substr(at, level + 1).find_first_not_of('\\') != npos) break;
    int code = 0;
    for (std::size_t i = u + 1; i < u + 5 && code >= 0; ++i) {
      const int digit = text::hex_digit_value(text[i]);
      code = digit < 0 ? -1 : code * 16 + digit;
    }
    if (code < 0 || code > 0x7F || !is_name_char(static_cast<char>(code))) break;
    name += text::ascii_lower(static_cast<char>(code));
    at = u + 5;
  }
  count_read(at - from);
  return at;
}

// What the word ending at `end` (nothing of it before `floor`) names: a credential key standing whole, or a
// compound ending in a credential word ("github_token", "authToken"; not "travelerstoken").
Named names_credential(std::string_view text, std::size_t floor, std::size_t end) {
  const std::size_t start = skip_back(text, end, floor, is_word);
  const std::size_t length = end - start;
  auto named = [](std::string_view key) {
    return key.ends_with("password") || key.ends_with("passwd") || key.ends_with("secret")
               ? Named::password
               : Named::credential;
  };
  if (length >= 3 && length <= kLongestSeparatedKey) {
    std::array<char, kLongestSeparatedKey> letters{};
    for (std::size_t i = 0; i < length; ++i) letters[i] = text::ascii_lower(text[start + i]);
    const std::string_view word(letters.data(), length);
    const auto* key = std::find(kSeparatedKeys.begin(), kSeparatedKeys.end(), word);
    if (key != kSeparatedKeys.end()) return named(*key);
  }
  for (std::string_view word : kCredentialWords) {
    if (length <= word.size()) continue;
    const std::size_t at = end - word.size();
    const char before = text[at - 1];
    if ((before == '_' || (is_lower(before) && is_upper(text[at]))) &&
        starts_with_folded(text.substr(at), word)) {
      return named(word);
    }
  }
  // "api-key", whose dash splits it in two words ("X-Api-Key").
  const bool api_key = length == 3 && starts_with_folded(text.substr(start), "key") && start >= floor + 4 &&
                       text[start - 1] == '-' && starts_with_folded(text.substr(start - 4), "api") &&
                       (start - 4 == floor || !is_word(text[start - 5]));
  return api_key ? Named::credential : Named::none;
}

// The value of a key: quoted (the quotes stay) or bare with a credential's shape. Never masks the marker
// again.
HitStep separated_value(std::string_view text, std::size_t value, Named key, bool one_word,
                        std::size_t resume_if_none) {
  const std::size_t n = text.size();
  // The key-value pass stops at a quote: password="x" leaves it as password=<REDACTED>"x".
  std::size_t after_markers = value;
  while (text.substr(after_markers, kMarker.size()) == kMarker) after_markers += kMarker.size();
  if (after_markers != value) {
    if (after_markers >= n || (text[after_markers] != '"' && text[after_markers] != '\'')) {
      return HitStep{.resume = resume_if_none};
    }
    value = after_markers;
  }
  std::size_t start = value;
  std::size_t end = npos;
  if (value < n && is_quote(text[value])) {
    std::tie(start, end) = value_span(text, value, is_quote);
  } else {
    end = key == Named::password ? password_end(text, value, one_word) : keyed_credential_end(text, value);
    if (end == npos) return HitStep{.resume = resume_if_none};
  }
  if (end == start || text.substr(start, end - start) == kMarker) return HitStep{.resume = resume_if_none};
  return HitStep{.mask = true, .start = start, .end = end, .resume = end};
}

constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemPrivate = "PRIVATE KEY-----";
constexpr std::size_t kPemLabelRoom = 40;

// The private-key blocks of a text, in order: their BEGIN lines, each END found from the block's body.
class PemBlocks {
 public:
  explicit PemBlocks(std::string_view text) : text_(text) {}

  // The next block's body start at or after `from`, or npos.
  std::size_t next_body(std::size_t from) {
    for (std::size_t begin = seek(text_, kPemBegin, from); begin != npos;
         begin = seek(text_, kPemBegin, begin + 1)) {
      const std::size_t label = begin + kPemBegin.size();
      const std::size_t line_end = this->line_end(label);
      const std::size_t room = std::min(line_end, label + kPemLabelRoom + kPemPrivate.size()) - label;
      const std::size_t key = seek(text_.substr(label, room), kPemPrivate, 0);
      if (key != npos) return label + key + kPemPrivate.size();
    }
    return npos;
  }

 private:
  // Where the line holding `at` ends; the two cursors only move forward.
  std::size_t line_end(std::size_t at) {
    if (cr_ < at) cr_ = seek(text_, '\r', at);
    if (lf_ < at) lf_ = seek(text_, '\n', at);
    return std::min({cr_, lf_, text_.size()});
  }
  std::string_view text_;
  std::size_t cr_ = 0;
  std::size_t lf_ = 0;
};

// Where a web token that the line break may have cut starts, looked for from `from`: one cut before its
// third part (its parts before the cut of two characters or more), one whose third part is still empty, or a
// whole one that is all its line holds, whose last part may go on. `dots` gets the dots it has. Whole tokens
// before it in the same run are the web-token pass's.
std::size_t cut_token(std::string_view line, std::size_t from, int& dots) {
  const std::size_t run = skip_back(line, line.size(), from, is_name_char);
  for (std::size_t at = run; at < line.size();) {
    if (line.substr(at, 3) == "eyJ" && (at == run || line[at - 1] == '.')) {
      const std::size_t length = jwt_length(line, at);
      if (length > 0 && at + length == line.size()) {
        if (line.back() != '.' && (at != run || skip(line, 0, is_blank) != at)) return npos;
        dots = 2;
        return at;
      }
      if (length > 0) {
        at += length;
        continue;
      }
      std::size_t end = at;
      int parts_dots = 0;
      bool whole_parts = true;
      for (std::size_t part_start = at;;) {
        end = skip(line, end, is_base64url);
        if (end >= line.size() || line[end] != '.' || parts_dots == 2) break;
        if (end - part_start < 2) whole_parts = false;
        ++parts_dots;
        part_start = ++end;
      }
      if (end == line.size() && parts_dots < 2 && whole_parts) {
        dots = parts_dots;
        return at;
      }
    }
    const std::size_t dot = seek(line, '.', at);
    if (dot == npos) break;
    at = dot + 1;
  }
  return npos;
}

}  // namespace

// A private-key block: everything between its BEGIN and END lines (to the end of the text when it has none).
void pem_pass(std::string& text) {
  PemBlocks blocks(text);
  Masking masking(text);
  for (std::size_t body = blocks.next_body(0); body != npos;) {
    const std::size_t end = std::min(seek(text, kPemEnd, body), text.size());
    masking.mask(body, end);
    if (end == text.size()) break;
    body = blocks.next_body(end);
  }
  masking.finish();
}

bool leaves_private_key_open(std::string_view text) {
  PemBlocks blocks(text);
  for (std::size_t body = blocks.next_body(0); body != npos;) {
    const std::size_t end = seek(text, kPemEnd, body);
    if (end == npos) return true;
    body = blocks.next_body(end);
  }
  return false;
}

// key : value and key = value, the key a whole word and not in quotes (a quoted key is the quoted pass's).
// Found from each separator back to the word before it: one look per ":" or "=", and the next of each
// separator is remembered, so the line is read once whatever its length.
void separated_pass(std::string& text) {
  std::size_t colon = seek(text, ':', 0);
  std::size_t equals = seek(text, '=', 0);
  Masking masking(text);
  const std::size_t n = text.size();
  for (std::size_t p = std::min(colon, equals); p != npos; p = std::min(colon, equals)) {
    std::size_t next = p + 1;
    if (text[p] == ':' && p + 1 < n && text[p + 1] == ':') {  // "Token::next" is a scope, not a value
      next = p + 2;
    } else if (p >= masking.copied()) {
      const std::size_t key_end = skip_back(text, p, masking.copied(), is_blank);
      const Named key = names_credential(text, masking.copied(), key_end);
      if (key != Named::none) {
        const bool spaced = key_end < p || (p + 1 < n && is_blank(text[p + 1]));
        const HitStep step =
            separated_value(text, skip(text, p + 1, is_blank), key, text[p] == '=' && !spaced, p + 1);
        if (step.mask) {
          masking.mask(step.start, step.end);
          next = step.end;
        }
      }
    }
    if (colon != npos && colon < next) colon = seek(text, ':', next);
    if (equals != npos && equals < next) equals = seek(text, '=', next);
  }
  masking.finish();
}

// key%3Dvalue, and key%253Dvalue encoded twice: the key-value pass's keys with a percent-encoded "=". The
// value ends where "&" or a space is encoded as many times.
void encoded_key_value_pass(std::string& text) {
  std::size_t pct = seek(text, '%', 0);
  if (pct == npos) return;
  const std::size_t n = text.size();
  // Whether "%", `twice` times "25", then `hex` stand at `at`.
  auto encoded_at = [&text, n](std::size_t at, std::size_t twice, std::string_view hex) {
    if (text[at] != '%') return false;
    ++at;
    for (std::size_t i = 0; i < twice; ++i, at += 2) {
      if (text.compare(at, 2, "25") != 0) return false;
    }
    return at + 2 <= n && text[at] == hex[0] && text::ascii_lower(text[at + 1]) == hex[1];
  };
  Masking masking(text);
  while (pct != npos) {
    std::size_t next = pct + 1;
    std::size_t at = pct + 1;
    std::size_t twice = 0;
    for (; at + 1 < n && text[at] == '2' && text[at + 1] == '5'; at += 2) ++twice;
    count_read(at - pct);
    auto key_before = [&](std::string_view key) {
      return pct >= key.size() && starts_with_folded(std::string_view(text).substr(pct - key.size()), key);
    };
    const bool keyed =
        encoded_at(pct, twice, "3d") && std::any_of(kKeyValueKeys.begin(), kKeyValueKeys.end(), key_before);
    if (keyed) {
      const std::size_t start = at + 2;
      std::size_t end = start;
      while (end < n && !ends_key_value(text[end]) &&
             !(text[end] == '%' && (encoded_at(end, twice, "26") || encoded_at(end, twice, "20")))) {
        ++end;
      }
      count_read(end - start);
      if (end > start) masking.mask(start, end);
      next = end;
    }
    pct = seek(text, '%', next);
  }
  masking.finish();
}

// "key": "value" in double or single quotes, at any depth of escaping (the quotes of a JSON text held in a
// JSON string are \", those of one more level \\\"), the key's letters possibly \u escapes. Each quote is
// looked at once as the opening of a key; non-string values keep their text.
void quoted_pass(std::string& text) {
  std::size_t double_quote = seek(text, '"', 0);
  std::size_t single_quote = seek(text, '\'', 0);
  if (double_quote == npos && single_quote == npos) return;
  const std::size_t n = text.size();
  Masking masking(text);
  std::string name;
  for (std::size_t open = std::min(double_quote, single_quote); open != npos;
       open = std::min(double_quote, single_quote)) {
    std::size_t next = open + 1;
    const std::size_t level =
        open >= masking.copied() ? backslashes_before(text, open) : kDeepestQuoteLevel + 1;
    const std::size_t name_end =
        level <= kDeepestQuoteLevel ? decode_name(text, open + 1, level, name) : open + 1;
    if (name_end > open + 1 && quote_at_level(text, name_end, level, text[open]) &&
        ends_in_credential_name(name)) {
      std::size_t p = skip(text, name_end + level + 1, is_ascii_space);
      char value_quote = 0;
      if (p < n && text[p] == ':') {
        p = skip(text, p + 1, is_ascii_space);
        for (char q : {'"', '\''}) {
          if (quote_at_level(text, p, level, q)) value_quote = q;
        }
      }
      if (value_quote != 0) {
        const std::size_t start = p + level + 1;
        std::size_t end = start;
        if (level == 0) {
          while (end < n && text[end] != value_quote) end += text[end] == '\\' ? 2 : 1;
        } else {
          while (end < n && !quote_at_level(text, end, level, value_quote)) ++end;
        }
        count_read(end - start);
        if (end < n) {
          if (std::string_view(text).substr(start, end - start) != kMarker) masking.mask(start, end);
          next = end;
        }
      }
    }
    if (double_quote != npos && double_quote < next) double_quote = seek(text, '"', next);
    if (single_quote != npos && single_quote < next) single_quote = seek(text, '\'', next);
  }
  masking.finish();
}

// <accessToken>value</accessToken>: the text of an element named as a credential, up to the next tag or the
// line's end.
void xml_pass(std::string& text) {
  Masking masking(text);
  for (std::size_t lt = seek(text, '<', 0); lt != npos;) {
    std::size_t next = lt + 1;
    if (text.compare(lt, kMarker.size(), kMarker) == 0) {  // a value masked already
      lt = seek(text, '<', lt + kMarker.size());
      continue;
    }
    const std::size_t name_end = skip(text, lt + 1, [](char c) { return is_name_char(c) || c == ':'; });
    if (name_end > lt + 1 && name_end < text.size() && text[name_end] == '>' &&
        ends_in_credential_name(std::string_view(text).substr(lt + 1, name_end - lt - 1))) {
      const std::size_t start = name_end + 1;
      const std::size_t end = skip(text, start, [](char c) { return c != '<' && c != '\n' && c != '\r'; });
      if (end > start && std::string_view(text).substr(start, end - start) != kMarker) {
        masking.mask(start, end);
      }
      next = end;
    }
    lt = seek(text, '<', next);
  }
  masking.finish();
}

// "Bearer x" wherever it stands, Bearer a whole word and x shaped as a credential.
void bearer_pass(std::string& text, std::string& folded) {
  static const std::array<std::string, 1> bearer = {"bearer"};
  if (seek(folded, "bearer", 0) == npos) return;
  mask_values(text, folded, bearer, [&text](std::size_t hit, std::size_t pattern_size) {
    const std::size_t after = hit + pattern_size;
    if (hit > 0 && is_word(text[hit - 1])) return HitStep{.resume = after};
    const std::size_t p = skip(text, after, is_blank);
    const std::size_t end = p == after ? npos : credential_end(text, p);
    if (end == npos) return HitStep{.resume = after};
    return HitStep{.mask = true, .start = p, .end = end, .resume = end};
  });
}

// scheme://user:password@host: the password, or a lone user part shaped as a credential (a token).
void url_userinfo_pass(std::string& text) {
  Masking masking(text);
  for (std::size_t scheme = seek(text, "://", 0); scheme != npos; scheme = seek(text, "://", scheme + 3)) {
    const std::size_t begin = scheme + 3;
    const std::size_t end = skip(text, begin, [](char c) {
      return !is_ascii_space(c) && c != '/' && c != '?' && c != '#' && c != '"' && c != '\'' && c != '<' &&
             c != '>';
    });
    if (begin < masking.copied() || end == begin) continue;
    const std::string_view authority = std::string_view(text).substr(begin, end - begin);
    count_read(authority.size());
    const std::size_t at = authority.rfind('@');
    if (at == npos) continue;
    const std::size_t colon = authority.substr(0, at).find(':');
    std::size_t start = begin;
    if (colon != npos) {
      start = begin + colon + 1;
    } else if (credential_end(authority.substr(0, at), 0) != at) {
      continue;
    }
    if (start == begin + at || std::string_view(text).substr(start, begin + at - start) == kMarker) continue;
    masking.mask(start, begin + at);
  }
  masking.finish();
}

// A JSON web token: three base64url parts joined by dots, the first an encoded JSON object ("eyJ").
void jwt_pass(std::string& text) {
  Masking masking(text);
  for (std::size_t hit = seek(text, "eyJ", 0); hit != npos; hit = seek(text, "eyJ", hit + 1)) {
    if (hit < masking.copied() || (hit > 0 && is_base64url(text[hit - 1]))) continue;
    const std::size_t length = jwt_length(text, hit);
    if (length == 0) continue;
    masking.mask(hit, hit + length);
    hit += length - 1;
  }
  masking.finish();
}

NextValue value_left_open(std::string_view line) {
  // An Authorization line with nothing after its name or "Bearer", or a line ending in the word "Bearer". Most
  // lines start with no space at all.
  const bool may_start_with_space = !line.empty() && (static_cast<unsigned char>(line[0]) >= 0x80 ||
                                                      is_ascii_space(line[0]) || line[0] == '\v');
  const std::string_view header = may_start_with_space ? text::trim_start(line) : line;
  if (starts_with_folded(header, "authorization:")) {
    std::size_t p = skip(header, 14, is_blank);
    if (starts_with_folded(header.substr(p), "bearer")) p = skip(header, p + 6, is_blank);
    return p == header.size() ? NextValue::header : NextValue::none;
  }
  const std::size_t end = skip_back(line, line.size(), 0, is_blank);
  if (end >= 6 && starts_with_folded(line.substr(end - 6), "bearer") && (end == 6 || !is_word(line[end - 7]))) {
    // "Authorization: Bearer" or "Authorization=Bearer" inside the line is a header; a Bearer alone is not.
    const std::size_t before = skip_back(line, end - 6, 0, is_blank);
    const bool header = before > 13 && (line[before - 1] == ':' || line[before - 1] == '=') &&
                        starts_with_folded(line.substr(before - 14), "authorization");
    return header ? NextValue::header : NextValue::bare_bearer;
  }
  auto option_at_end = [&](std::string_view option) {
    if (end < option.size() + 2 || line[end - option.size() - 1] != '-' || line[end - option.size() - 2] != '-') {
      return false;
    }
    const std::string_view name = line.substr(end - option.size(), option.size());
    return std::equal(name.begin(), name.end(), option.begin(),
                      [](char a, char b) { return text::ascii_lower(a) == text::ascii_lower(b); });
  };
  if (std::any_of(kOptions.begin(), kOptions.end(), option_at_end) ||
      std::any_of(kMoreOptions.begin(), kMoreOptions.end(), option_at_end)) {
    return NextValue::option;
  }
  // A quoted credential key, with or without its colon.
  std::size_t close = skip_back(line, line.size(), 0, is_ascii_space);
  bool colon = false;
  if (close > 0 && line[close - 1] == ':') {
    colon = true;
    close = skip_back(line, close - 1, 0, is_ascii_space);
  }
  if (close == 0 || !is_quote(line[close - 1])) return NextValue::none;
  --close;
  const std::size_t floor = close > 64 ? close - 64 : 0;
  const std::size_t start =
      skip_back(line, close, floor, [](char c) { return is_name_char(c) || c == '\\'; });
  if (start == 0 || line[start - 1] != line[close] || backslashes_before(line, start - 1) != 0) {
    return NextValue::none;
  }
  std::string name;
  if (decode_name(line, start, 0, name) != close || !ends_in_credential_name(name)) return NextValue::none;
  return colon ? NextValue::json_string : NextValue::json_colon;
}

void mask_value_left_open(std::string& line, NextValue open) {
  std::size_t start = 0;
  std::size_t end = 0;
  switch (open) {
    case NextValue::none: return;
    case NextValue::option:
    case NextValue::header:
    case NextValue::bare_bearer: {
      start = skip(line, 0, is_blank);
      end = open == NextValue::bare_bearer ? carried_token_end(line, start)
                                           : carried_credential_end(line, start);
      if (end == npos) return;
      if (is_quote(line[start])) ++start;
      break;
    }
    case NextValue::json_colon:
    case NextValue::json_string: {
      std::size_t p = skip(line, 0, is_ascii_space);
      if (open == NextValue::json_colon) {
        if (p >= line.size() || line[p] != ':') return;
        p = skip(line, p + 1, is_ascii_space);
      }
      if (p >= line.size() || !is_quote(line[p])) return;
      const char quote = line[p];
      start = end = p + 1;
      while (end < line.size() && line[end] != quote) end += line[end] == '\\' ? 2 : 1;
      count_read(end - start);
      if (end >= line.size()) return;
      line.replace(start, end - start, kMarker);
      return;
    }
  }
  if (end > start) line.replace(start, end - start, kMarker);
}

void carry_into_line(std::string& line, LineCarry& carry) {
  const LineCarry in = carry;
  carry = {value_left_open(line), -1};
  // The rest of a cut token: dots while it has fewer than three parts, then the last part's letters. A line
  // that starts with "--" starts an option instead.
  std::size_t rest_end = 0;
  if (in.token_dots >= 0 && !line.starts_with("--")) {
    int dots = in.token_dots;
    for (; rest_end < line.size(); ++rest_end) {
      if (line[rest_end] == '.' && dots < 2) {
        ++dots;
      } else if (!is_base64url(line[rest_end])) {
        break;
      }
    }
    count_read(rest_end);
    // Only a rest shaped as a credential: "Done loading" after a token starts a line of its own.
    const std::size_t shaped = skip_back(line, rest_end, 0, [](char c) { return c == '.'; });
    if (shaped < 8 || !looks_generated(std::string_view(line).substr(0, shaped))) rest_end = 0;
    if (rest_end > 0 && rest_end == line.size()) carry.token_dots = dots;
  }
  if (carry.token_dots < 0) {
    int dots = 0;
    const std::size_t cut = cut_token(line, rest_end, dots);
    if (cut != npos) {
      line.replace(cut, npos, kMarker);
      carry.token_dots = dots;
    }
  }
  if (rest_end > 0) line.replace(0, rest_end, kMarker);
  mask_value_left_open(line, in.value);
}

void carry_values_across_lines(std::string& text) {
  std::string out;
  out.reserve(text.size());
  LineCarry carry;
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t lf = std::min(seek(text, '\n', pos), text.size());
    std::size_t body_end = lf;
    if (lf < text.size() && body_end > pos && text[body_end - 1] == '\r') --body_end;
    std::string line = text.substr(pos, body_end - pos);
    carry_into_line(line, carry);
    out += line;
    out.append(text, body_end, lf - body_end);
    if (lf < text.size()) out += '\n';
    pos = lf + 1;
  }
  text.swap(out);
}

}  // namespace ov::support::detail
