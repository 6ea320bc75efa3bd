/*
 * Turns values into JSON text appended to one string. Writer calls pass through before_value,
 * which places the comma and, in the pretty style, the line break and indent, using a flag per
 * open container; key sets after_key_ so that the value following it gets neither. value walks a
 * Value tree through the same public methods a streaming caller uses. A non-finite number doesn't
 * stop the writing but makes finish fail, so the outcome has to be taken from there.
 */
#include "platform/json/write.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace ov::json {

namespace {

constexpr std::array<bool, 256> make_unescaped() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c >= 0x20 && c != '"' && c != '\\';
  return t;
}
constexpr std::array<bool, 256> kUnescaped = make_unescaped();

constexpr auto kControlEscapes = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<std::array<char, 6>, 0x20> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
  return t;
}();

void append_integer(std::string& out, auto n) {
  // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20 characters.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

void append_double(std::string& out, double d) {
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  char buf[40];
  // Without a precision to_chars yields the fewest digits that read back exactly, at most 17 for a
  // double, which digits[24] holds.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // buf holds [-]d[.ddd]e(+|-)dd
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int n = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;
  int exponent = 0;
  std::from_chars(*p == '+' ? p + 1 : p, r.ptr, exponent);
  // 100.0 gives the digit 1 and exponent 2, so point is 3 and k is 2: the digit, two zeros, then
  // .0. With 1.5 point is 1 and k is -1, which splits the digits after the first.
  const int point = exponent + 1;  // digits before the decimal point
  const int k = point - n;         // value = digits * 10^k
  // 1e15 has point 16 and is written out in full; 1e16 has point 17 and goes to the exponent form.
  if (k >= 0 && point <= 16) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, point);
    out += '.';
    out.append(digits + point, n - point);
  } else if (point > -5 && point <= 0) {
    // 0.001 has point -2, so two zeros precede the 1. The smallest power of ten here is 0.00001
    // with point -4; 1e-6 takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, n);
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'e';
    append_integer(out, point - 1);
  }
}

std::string format_double(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

std::string_view escape_sequence(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      // The index is in range only for a byte below 0x20. The table entries have no terminator, so
      // the view carries their length.
      return {kControlEscapes[c].data(), kControlEscapes[c].size()};
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  const char* data = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && kUnescaped[static_cast<unsigned char>(data[run])]) ++run;
    out.append(data + i, run - i);
    if (run >= n) break;
    out += escape_sequence(static_cast<unsigned char>(data[run]));
    i = run + 1;
  }
  out += '"';
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container around it, so it gets no separator.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (style_ == Style::Pretty) {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
  }
}

void Writer::open(char c) {
  before_value();
  out_ += c;
  has_items_.push_back(false);
}

// Needs an open container, since back on an empty vector is undefined.
void Writer::close(char c) {
  const bool had_items = has_items_.back();
  // Popping first puts the closing bracket at the indent of the line that opened the container; an
  // empty one closes on the same line, as {} or [].
  has_items_.pop_back();
  if (style_ == Style::Pretty && had_items) {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
  }
  out_ += c;
}

Writer& Writer::begin_object() {
  open('{');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::end_object() {
  close('}');
  return *this;
}

Writer& Writer::begin_array() {
  open('[');
  return *this;
}

Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::u64(std::uint64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

Writer& Writer::i64(std::int64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

Writer& Writer::f64(double d) {
  before_value();
  if (!std::isfinite(d)) {
    fault_ = true;
    out_ += "null";
    return *this;
  }
  append_double(out_, d);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return null();
    case Kind::Bool:
      return boolean(v.as_bool());
    case Kind::U64:
      return u64(v.as_u64());
    case Kind::I64:
      return i64(v.as_i64());
    case Kind::F64:
      return f64(v.as_f64());
    case Kind::String:
      return string(v.as_string());
    case Kind::Array:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      return end_array();
    case Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      return end_object();
  }
  return *this;
}

Result<std::string> Writer::finish() {
  if (fault_) return fail("float is not finite");
  // Moves the buffer out, so the writer no longer holds the text after a successful call.
  return std::move(out_);
}

Result<std::string> write_compact(const Value& v) {
  Writer w(Writer::Style::Compact);
  w.value(v);
  return w.finish();
}

Result<std::string> write_pretty(const Value& v) {
  Writer w(Writer::Style::Pretty);
  w.value(v);
  return w.finish();
}

}  // namespace ov::json
