/*
 * Reads JSON tokens straight from the text, moving pos_ forward, and either returns their values
 * or skips them with the same syntax checks. A caller looks at the next token, then calls the
 * reader that fits it; containers are walked with object_next, object_colon and array_next, which
 * share a "first" flag with the caller. Positions are worked out only when an error is built.
 * After a failure pos_ stays where reading stopped, so the lexer is not meant to go on from there.
 */
#include "platform/json/lexer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/text/hex.hpp"
#include "platform/text/utf8.hpp"

namespace ov::json {

namespace {

// ASCII bytes that stand for themselves inside a string.
constexpr std::array<bool, 256> make_plain() {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up stay false, which sends them to the UTF-8 check in scan_string instead of
  // being copied unchecked.
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}
constexpr std::array<bool, 256> kPlain = make_plain();

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Expects a code point that is no surrogate, as read_escape ensures. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The decimal exponent of the first significant digit of a number literal whose digits are not all zero:
// positive means the value is at least 10.
long long magnitude_of(std::string_view text) {
  // Relies on read_number having checked the grammar, so the indexing after the sign and the
  // exponent letter stays in range. "0.005e3" has one integer digit and its first non-zero digit
  // at index 3: 1 - 3 - 1 + 3 = 0, as fits the value 5.
  std::size_t i = text[0] == '-' ? 1 : 0;
  long long int_digits = 0;
  long long first_nonzero = -1;  // index among all mantissa digits
  long long digits_seen = 0;
  for (; i < text.size() && is_digit(text[i]); ++i, ++digits_seen, ++int_digits) {
    if (first_nonzero < 0 && text[i] != '0') first_nonzero = digits_seen;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i, ++digits_seen) {
      if (first_nonzero < 0 && text[i] != '0') first_nonzero = digits_seen;
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Growth stops once the exponent reaches a billion, so a very long exponent cannot overflow;
      // its sign and rough size are all that matter here.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // A mantissa of zeros gets the lowest value, so the caller takes it for zero and not for a
  // number out of range.
  if (first_nonzero < 0) return std::numeric_limits<long long>::min();
  return int_digits - first_nonzero - 1 + exponent;
}

}  // namespace

Position Lexer::position_of(std::size_t end) const {
  if (end > text_.size()) end = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* base = text_.data();
  // memchr returns null when no newline is left before end, which ends the loop.
  for (const char* p = base; (p = static_cast<const char*>(std::memchr(p, '\n', base + end - p)));) {
    ++line;
    ++p;
    line_start = static_cast<std::size_t>(p - base);
  }
  return Position{line, end - line_start};
}

Error Lexer::error_ending_at(std::size_t end, std::string_view message) const {
  // Rescans the text from its start, which keeps line counting out of the normal reading path.
  const Position p = position_of(end);
  std::string text(message);
  text += " at line ";
  text += std::to_string(p.line);
  text += " column ";
  text += std::to_string(p.column);
  return Error(std::move(text));
}

Error Lexer::unexpected_value_start() const {
  if (at_end()) return error_here("EOF while parsing a value");
  return error_at_current("expected value");
}

// With a null out the escape is checked in full but nothing is stored, which is how skipped
// strings are read.
Status Lexer::read_escape(std::string* out) {
  // pos_ is just past the backslash.
  if (at_end()) return fail(error_here("EOF while parsing a string"));
  const char c = text_[pos_];
  char plain = 0;
  switch (c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return fail(error_at_current("invalid escape"));
  }
  ++pos_;
  if (plain) {
    if (out) *out += plain;
    return {};
  }
  auto hex4 = [&]() -> Result<char32_t> {
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail(error_here("EOF while parsing a string"));
      const int d = text::hex_digit_value(static_cast<char>(peek()));
      if (d < 0) return fail(error_at_current("invalid escape"));
      v = (v << 4) | static_cast<char32_t>(d);
      ++pos_;
    }
    return v;
  };
  char32_t cp = OV_TRY(hex4());
  // A low surrogate may appear only as the second half of a pair.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error_here("invalid unicode code point"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (at_end()) return fail(error_here("EOF while parsing a string"));
    if (text_[pos_] != '\\') return fail(error_here("lone leading surrogate in hex escape"));
    // The text ends right after the backslash, so this is reported as an early end and not as a
    // lone surrogate.
    if (pos_ + 1 >= text_.size()) return fail(error_ending_at(text_.size(), "EOF while parsing a string"));
    if (text_[pos_ + 1] != 'u') return fail(error_here("lone leading surrogate in hex escape"));
    pos_ += 2;
    const char32_t low = OV_TRY(hex4());
    if (low < 0xDC00 || low > 0xDFFF) return fail(error_here("invalid unicode code point"));
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  if (out) append_utf8(*out, cp);
  return {};
}

// Store false runs the same checks without copying, so a skipped string is held to the same rules
// as one that is read. On success pos_ is just past the closing quote.
template <bool Store>
Status Lexer::scan_string(std::string* out) {
  // pos_ is inside the string.
  const std::size_t n = text_.size();
  const char* data = text_.data();
  for (;;) {
    std::size_t run = pos_;
    while (run < n && kPlain[static_cast<unsigned char>(data[run])]) ++run;
    // Plain bytes are appended as one run instead of one at a time; the byte that stopped the run
    // is then handled below.
    if constexpr (Store) out->append(data + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= n) return fail(error_here("EOF while parsing a string"));
    const unsigned char c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c == '\\') {
      ++pos_;
      OV_TRY_VOID(read_escape(Store ? out : nullptr));
      continue;
    }
    if (c < 0x20)
      return fail(error_at_current("control character (\\u0000-\\u001F) found while parsing a string"));
    bool valid = false;
    const std::size_t len = text::utf8_sequence_length(text_, pos_, &valid);
    if (!valid) return fail(error_at_current("invalid unicode code point"));
    // A valid multi-byte sequence is copied as it stands, without being decoded.
    if constexpr (Store) out->append(data + pos_, len);
    pos_ += len;
  }
}

// Expects pos_ on the opening quote. On failure, out may hold the part read so far.
Status Lexer::read_string(std::string& out) {
  out.clear();
  ++pos_;
  return scan_string<true>(&out);
}

// Returns a view into the text itself when the string is all plain ASCII, and a view of scratch
// otherwise. The result therefore lasts only as long as the text and until scratch is next
// changed.
Result<std::string_view> Lexer::read_string_view(std::string& scratch) {
  const std::size_t start = pos_ + 1;
  const std::size_t n = text_.size();
  const char* data = text_.data();
  std::size_t run = start;
  while (run < n && kPlain[static_cast<unsigned char>(data[run])]) ++run;
  if (run < n && data[run] == '"') {
    pos_ = run + 1;
    return text_.substr(start, run - start);
  }
  // The plain run already scanned is kept and scan_string goes on from the byte that stopped it,
  // so nothing is read twice.
  scratch.assign(data + start, run - start);
  pos_ = run;
  OV_TRY_VOID(scan_string<true>(&scratch));
  return std::string_view(scratch);
}

// Checks the grammar while adding up the integer digits, then picks the narrowest fitting kind:
// U64 for non-negative integers, I64 for negative ones, F64 for the rest. The text field keeps the
// literal as written.
Result<Number> Lexer::read_number() {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  const char* data = text_.data();
  Number num;
  bool negative = false;
  if (data[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return fail(error_here("EOF while parsing a value"));
  std::uint64_t mag = 0;
  bool overflow = false;
  if (data[pos_] == '0') {
    ++pos_;
    if (pos_ < n && is_digit(data[pos_])) return fail(error_at_current("invalid number"));
  } else if (is_digit(data[pos_])) {
    while (pos_ < n && is_digit(data[pos_])) {
      const unsigned d = static_cast<unsigned>(data[pos_] - '0');
      // Tests before multiplying, so mag itself cannot wrap. With mag 1844674407370955161 a next
      // digit of 5 still fits the 64-bit maximum, while 6 sets overflow. The remaining digits are
      // still consumed.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) mag = mag * 10 + d;
      ++pos_;
    }
  } else {
    return fail(error_at_current("invalid number"));
  }
  bool is_float = false;
  if (pos_ < n && data[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n) return fail(error_here("EOF while parsing a value"));
    if (!is_digit(data[pos_])) return fail(error_at_current("invalid number"));
    while (pos_ < n && is_digit(data[pos_])) ++pos_;
  }
  if (pos_ < n && (data[pos_] == 'e' || data[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (data[pos_] == '+' || data[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail(error_here("EOF while parsing a value"));
    if (!is_digit(data[pos_])) return fail(error_at_current("invalid number"));
    while (pos_ < n && is_digit(data[pos_])) ++pos_;
  }
  num.text = text_.substr(start, pos_ - start);
  if (!is_float && !overflow) {
    if (!negative) {
      num.kind = Number::Kind::U64;
      num.u = mag;
      return num;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // An integer has no negative zero, so "-0" becomes a double to keep its sign.
    if (mag == 0) {
      num.kind = Number::Kind::F64;
      num.f = -0.0;
      return num;
    }
    if (mag <= kMinMagnitude) {
      num.kind = Number::Kind::I64;
      // The magnitude 2^63 has no positive int64 counterpart, so the minimum is named directly
      // instead of being negated.
      num.i =
          mag == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
      return num;
    }
  }
  num.kind = Number::Kind::F64;
  // Marks an integer literal that fits neither 64-bit type, so its double value may be rounded.
  num.big_integer = !is_float;
  double value = 0;
  const auto [end, ec] = std::from_chars(num.text.data(), num.text.data() + num.text.size(), value);
  if (ec == std::errc::result_out_of_range || std::isinf(value)) {
    // from_chars reports too large and too small with the same code. 1e400 has magnitude 400 and
    // is refused; 1e-400 has -400 and becomes a zero with the literal's sign.
    if (magnitude_of(num.text) > 0) return fail(error_here("number out of range"));
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != num.text.data() + num.text.size()) {
    return fail(error_here("invalid number"));
  }
  num.f = value;
  return num;
}

// Any first byte but 't' is matched against "false", so a wrong one fails on the first comparison.
Result<bool> Lexer::read_bool() {
  const bool value = peek() == 't';
  const std::string_view word = value ? "true" : "false";
  for (std::size_t k = 0; k < word.size(); ++k, ++pos_) {
    if (at_end()) return fail(error_here("EOF while parsing a value"));
    if (text_[pos_] != word[k]) return fail(error_at_current("expected ident"));
  }
  return value;
}

Status Lexer::read_null() {
  constexpr std::string_view word = "null";
  for (std::size_t k = 0; k < word.size(); ++k, ++pos_) {
    if (at_end()) return fail(error_here("EOF while parsing a value"));
    if (text_[pos_] != word[k]) return fail(error_at_current("expected ident"));
  }
  return {};
}

// depth is the level of the container around the value, so a nested one is checked at depth + 1.
Status Lexer::skip_value(std::size_t depth) {
  switch (peek_token()) {
    case '"':
      ++pos_;
      return scan_string<false>(nullptr);
    case '{':
    case '[':
      return skip_container(depth + 1);
    case 't':
    case 'f':
      // Drops the value and keeps the error, turning the result into a Status.
      return read_bool().map([](bool) {});
    case 'n':
      return read_null();
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      // Syntax only: an unread number is not converted, so its range is never in question.
      const std::size_t n = text_.size();
      const char* data = text_.data();
      if (data[pos_] == '-') ++pos_;
      if (pos_ >= n) return fail(error_here("EOF while parsing a value"));
      if (data[pos_] == '0') {
        ++pos_;
        if (pos_ < n && is_digit(data[pos_])) return fail(error_at_current("invalid number"));
      } else if (is_digit(data[pos_])) {
        while (pos_ < n && is_digit(data[pos_])) ++pos_;
      } else {
        return fail(error_at_current("invalid number"));
      }
      if (pos_ < n && data[pos_] == '.') {
        ++pos_;
        if (pos_ >= n) return fail(error_here("EOF while parsing a value"));
        if (!is_digit(data[pos_])) return fail(error_at_current("invalid number"));
        while (pos_ < n && is_digit(data[pos_])) ++pos_;
      }
      if (pos_ < n && (data[pos_] == 'e' || data[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (data[pos_] == '+' || data[pos_] == '-')) ++pos_;
        if (pos_ >= n) return fail(error_here("EOF while parsing a value"));
        if (!is_digit(data[pos_])) return fail(error_at_current("invalid number"));
        while (pos_ < n && is_digit(data[pos_])) ++pos_;
      }
      return {};
    }
    default:
      return fail(unexpected_value_start());
  }
}

Status Lexer::skip_container(std::size_t level) {
  // skip_value and skip_container call each other, so this limit also bounds the call stack. It is
  // tested while pos_ is still on the bracket, which is where the error then points.
  if (level >= kDepthLimit) return fail(error_at_current(kRecursionLimit));
  const bool object = text_[pos_] == '{';
  ++pos_;
  bool first = true;
  if (object) {
    while (OV_TRY(object_next(first))) {
      // object_next stops on the key's opening quote, while scan_string expects to start inside
      // the string.
      ++pos_;
      OV_TRY_VOID(scan_string<false>(nullptr));
      OV_TRY_VOID(object_colon());
      OV_TRY_VOID(skip_value(level));
    }
    return {};
  }
  while (OV_TRY(array_next(first))) OV_TRY_VOID(skip_value(level));
  return array_end();
}

// True leaves pos_ on the quote of the next key; false means the closing brace has already been
// consumed, so objects need no closing call as arrays do.
Result<bool> Lexer::object_next(bool& first) {
  int c = peek_token();
  if (first) {
    first = false;
    if (c == '}') {
      ++pos_;
      return false;
    }
  } else if (c == ',') {
    ++pos_;
    c = peek_token();
    // Tested right after the comma, so {"a":1,} gets its own message and not the one about keys.
    if (c == '}') return fail(error_at_current("trailing comma"));
  } else if (c == '}') {
    ++pos_;
    return false;
  } else if (c < 0) {
    return fail(error_here("EOF while parsing an object"));
  } else {
    return fail(error_at_current("expected `,` or `}`"));
  }
  if (c == '"') return true;
  if (c < 0) return fail(error_here("EOF while parsing an object"));
  return fail(error_at_current("key must be a string"));
}

Status Lexer::object_colon() {
  const int c = peek_token();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c < 0) return fail(error_here("EOF while parsing an object"));
  return fail(error_at_current("expected `:`"));
}

// Leaves the closing bracket in place for array_end. It does not check that a value starts here:
// in "[,1]" it answers true and the value reader reports the comma.
Result<bool> Lexer::array_next(bool& first) {
  int c = peek_token();
  if (first) {
    first = false;
    if (c == ']') return false;
    if (c < 0) return fail(error_here("EOF while parsing a list"));
    return true;
  }
  if (c == ',') {
    ++pos_;
    c = peek_token();
    if (c == ']') return fail(error_at_current("trailing comma"));
    if (c < 0) return fail(error_here("EOF while parsing a list"));
    return true;
  }
  if (c == ']') return false;
  if (c < 0) return fail(error_here("EOF while parsing a list"));
  return fail(error_at_current("expected `,` or `]`"));
}

Status Lexer::array_end() {
  // array_next answered false, so the current byte is the closing bracket.
  ++pos_;
  return {};
}

// Applies the same limit as skip_container for containers that are read and not skipped. It does
// not look at the byte it steps over, so the caller must have seen an opening bracket or brace
// there.
Status Lexer::enter(std::size_t level) {
  if (level >= kDepthLimit) return fail(error_at_current(kRecursionLimit));
  ++pos_;
  return {};
}

}  // namespace ov::json
