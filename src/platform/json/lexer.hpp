// The JSON lexer: scalars, strings and skipped values read from UTF-8 text, with line and column in faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov::json {

// Arrays and objects nested this deep fail; the top-level value counts as the first level.
inline constexpr std::size_t kDepthLimit = 128;

struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;  // negative
  double f = 0;
  // Written without fraction and exponent but outside the 64-bit ranges (so held as the nearest double).
  bool big_integer = false;
  std::string_view text;  // as written
};

struct Position {
  std::size_t line;    // from 1
  std::size_t column;  // bytes of the line up to the fault, from 1; 0 at the start of a line
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text), pos_(0) {}

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  // The current byte, or -1 at the end.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void advance() { ++pos_; }

  // Space, tab, line feed and carriage return.
  void skip_white_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }
  // Skips white space and answers the next byte, or -1.
  int peek_token() {
    skip_white_space();
    return peek();
  }

  // The current byte is the opening quote. The decoded text replaces `out`.
  Status read_string(std::string& out);
  // Like read_string, but a text without escapes is answered as a view into the input; `scratch` holds
  // the decoded text otherwise.
  Result<std::string_view> read_string_view(std::string& scratch);
  // The current byte is "-" or a digit.
  Result<Number> read_number();
  // The current byte starts true, false or null.
  Result<bool> read_bool();
  Status read_null();

  // Containers. enter() checks the nesting limit for a container at `level` (the top-level value is level 1)
  // and consumes its opening byte.
  Status enter(std::size_t level);
  // Inside an object: true with the current byte at the next key's quote; false once "}" has been read.
  // `first` is set by the caller before the first member and cleared here.
  Result<bool> object_next(bool& first);
  // White space, then the ":" after a key.
  Status object_colon();
  // Inside an array: true with the next element ahead; false with the current byte at "]", not yet read.
  Result<bool> array_next(bool& first);
  Status array_end();

  // Skips one well-formed value of any kind (numbers checked for syntax only). `depth` is the level of the
  // value's container, 0 at the top.
  Status skip_value(std::size_t depth);

  // "<message> at line L column C": `end` is the offset just past the fault.
  Error error_ending_at(std::size_t end, std::string_view message) const;
  // The fault is what has been read so far.
  Error error_here(std::string_view message) const { return error_ending_at(pos_, message); }
  // The fault is the current byte (not yet read).
  Error error_at_current(std::string_view message) const {
    return error_ending_at(pos_ < text_.size() ? pos_ + 1 : pos_, message);
  }
  // "EOF while parsing a value" at the end, "expected value" at a byte that starts no value.
  Error unexpected_value_start() const;

  Position position_of(std::size_t end) const;

 private:
  template <bool Store>
  Status scan_string(std::string* out);
  Status read_escape(std::string* out);
  Status skip_container(std::size_t depth);

  std::string_view text_;
  std::size_t pos_;
};

// The recursion-limit message.
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

}  // namespace ov::json
