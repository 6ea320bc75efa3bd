/*
 * Supplies the two sources that the record templates read from, and the fault messages they share.
 * TextSource drives a Lexer and gives positions; ValueSource walks a parsed Value with a stack of
 * frames and gives none. Both follow the same call order: begin_object(), then next_key() until it
 * answers nothing, which also closes the object; or begin_array(), then next_element() until it
 * answers false, then end_array(). Between those calls the caller reads or skips the value ahead.
 * Both check unsigned numbers through the same function, so their wording agrees.
 */
#include "platform/json/record_reader.hpp"

#include <fmt/core.h>

#include "platform/json/write.hpp"

namespace ov::json {

namespace {

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64:
      return fmt::format("integer `{}`", n.u);
    case Number::Kind::I64:
      return fmt::format("integer `{}`", n.i);
    case Number::Kind::F64:
      break;
  }
  return "floating point `" + format_double(n.f) + "`";
}

// A number read for an unsigned member: nothing when it fits, else the fault's message.
std::optional<std::string> unsigned_fault(const Number& n, std::uint64_t max, std::string_view expected) {
  switch (n.kind) {
    case Number::Kind::U64:
      // For a u16 member max is 65535, so 70000 gives "invalid value: integer `70000`, expected
      // u16".
      if (n.u <= max) return std::nullopt;
      return value_message(fmt::format("integer `{}`", n.u), expected);
    // A signed number is refused whatever max is, since this kind holds only negative ones.
    case Number::Kind::I64:
      return value_message(fmt::format("integer `{}`", n.i), expected);
    case Number::Kind::F64:
      break;
  }
  // An integer literal beyond 64 bits is still an integer out of range, not a fraction.
  if (n.big_integer) return value_message(fmt::format("integer `{}`", n.text), expected);
  // Only the way a number is written counts here: 7.0 is a type fault although its value is whole.
  return type_message(describe_number(n), expected);
}

}  // namespace

std::string type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters below; as unsigned they are copied through, which keeps UTF-8 text intact.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_found(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", v.as_bool());
    case Kind::U64:
      return fmt::format("integer `{}`", v.as_u64());
    case Kind::I64:
      return fmt::format("integer `{}`", v.as_i64());
    case Kind::F64:
      return "floating point `" + format_double(v.as_f64()) + "`";
    case Kind::String:
      return "string " + quoted_for_message(v.as_string());
    case Kind::Array:
      // Containers are named by kind alone, which keeps the message short however large they are.
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

namespace detail {

std::string struct_description(std::string_view name) {
  return fmt::format("struct {}", name);
}

std::string array_description(std::string_view name, std::size_t fields) {
  // Gives "with 1 element" but "with 2 elements".
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

}  // namespace detail

// ---------------------------------------------------------------- text

Result<Shape> TextSource::peek_shape() {
  // Consumes white space only, so the matching read can follow. The first byte decides: "tru" is
  // still a Bool here and fails when it is read.
  switch (lx_.peek_token()) {
    case '"':
      return Shape::String;
    case '{':
      return Shape::Object;
    case '[':
      return Shape::Array;
    case 't':
    case 'f':
      return Shape::Bool;
    case 'n':
      return Shape::Null;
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
    case '9':
      return Shape::Number;
    default:
      return fail(lx_.unexpected_value_start());
  }
}

// Scalars are read first, so the fault falls on their last byte: a lone true where a string is
// expected fails at column 4. A scalar that is itself malformed answers its own syntax fault
// instead. The scalar is consumed, so the caller must give up after this call.
Error TextSource::invalid_type(std::string_view expected) {
  std::string found;
  switch (lx_.peek_token()) {
    case '"': {
      auto s = lx_.read_string_view(scratch_);
      if (!s) return std::move(s).error();
      found = "string " + quoted_for_message(*s);
      break;
    }
    case '{':
      // A container is not read, so the fault falls on its opening byte.
      return lx_.error_at_current(type_message("map", expected));
    case '[':
      return lx_.error_at_current(type_message("sequence", expected));
    case 't':
    case 'f': {
      auto b = lx_.read_bool();
      if (!b) return std::move(b).error();
      found = fmt::format("boolean `{}`", *b);
      break;
    }
    case 'n': {
      auto n = lx_.read_null();
      if (!n) return std::move(n).error();
      found = "null";
      break;
    }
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
      auto n = lx_.read_number();
      if (!n) return std::move(n).error();
      found = describe_number(*n);
      break;
    }
    default:
      return lx_.unexpected_value_start();
  }
  return lx_.error_here(type_message(found, expected));
}

Result<std::string> TextSource::read_string(std::string_view expected) {
  // The lexer's read_string() requires the opening quote to be the current byte, which this test
  // ensures. At the end of the text invalid_type() answers the end-of-input fault.
  if (lx_.peek_token() != '"') return fail(invalid_type(expected));
  std::string out;
  OV_TRY_VOID(lx_.read_string(out));
  return out;
}

Result<std::string_view> TextSource::read_string_view(std::string_view expected) {
  if (lx_.peek_token() != '"') return fail(invalid_type(expected));
  const std::string_view text = OV_TRY(lx_.read_string_view(scratch_));
  // A string without escapes is a view into the input; only a decoded one starts at scratch_'s
  // buffer.
  if (text.data() != scratch_.data()) return text;
  // The decoded text moves to a list node of its own, so the next read into scratch_ cannot change
  // it. List nodes stay in place as more are added, which keeps earlier views valid even for short
  // strings held inside the string object.
  return std::string_view(decoded_.emplace_front(std::move(scratch_)));
}

Result<bool> TextSource::read_bool(std::string_view expected) {
  const int c = lx_.peek_token();
  if (c != 't' && c != 'f') return fail(invalid_type(expected));
  return lx_.read_bool();
}

Status TextSource::read_null(std::string_view expected) {
  if (lx_.peek_token() != 'n') return fail(invalid_type(expected));
  return lx_.read_null();
}

Result<std::uint64_t> TextSource::read_unsigned(std::uint64_t max, std::string_view expected) {
  const int c = lx_.peek_token();
  if (c != '-' && (c < '0' || c > '9')) return fail(invalid_type(expected));
  const Number n = OV_TRY(lx_.read_number());
  // The number has been read by now, so the position is that of its last byte.
  if (auto fault = unsigned_fault(n, max, expected)) return fail(lx_.error_here(*fault));
  // Without a fault the kind is U64, so u is set and at most max.
  return n.u;
}

Status TextSource::begin_object() {
  // depth_ counts the containers already open, so the new one is one level deeper. It is raised
  // only once enter() has succeeded.
  OV_TRY_VOID(lx_.enter(depth_ + 1));
  ++depth_;
  return {};
}

Result<std::optional<std::string_view>> TextSource::next_key(bool& first) {
  if (!OV_TRY(lx_.object_next(first))) {
    // The lexer has just read "}", so the level is closed here and no separate end call exists for
    // objects.
    --depth_;
    return std::optional<std::string_view>();
  }
  // A key with escapes lives in scratch_ and is lost at the next string read. The map reader
  // therefore copies the key before it reads the value.
  const std::string_view key = OV_TRY(lx_.read_string_view(scratch_));
  // Noted before the ":" is read, so that duplicate_field() can point at the key's closing quote:
  // in {"a":1,"a":2} that is column 10. A nested object overwrites it, so a duplicate must be
  // reported before the member's value is read.
  key_end_ = lx_.offset();
  OV_TRY_VOID(lx_.object_colon());
  return std::optional<std::string_view>(key);
}

Status TextSource::begin_array() {
  OV_TRY_VOID(lx_.enter(depth_ + 1));
  ++depth_;
  return {};
}

Result<bool> TextSource::next_element(bool& first) {
  // At the end "]" is still unread and depth_ still counts the array; end_array() settles both.
  return lx_.array_next(first);
}

Status TextSource::end_array() {
  --depth_;
  return lx_.array_end();
}

Status TextSource::skip_value() {
  // Passing the current depth makes containers inside a skipped value count toward the same
  // nesting limit.
  return lx_.skip_value(depth_);
}

Error TextSource::error_ahead(std::string_view message) {
  // Moves to the next token first, so the fault names that byte and not the gap before it.
  lx_.skip_white_space();
  return lx_.error_at_current(message);
}

Error TextSource::duplicate_field(std::string_view key) const {
  return lx_.error_ending_at(key_end_, fmt::format("duplicate field `{}`", key));
}

Error TextSource::too_long() {
  // Called once next_element() has found a surplus element, so the position is where that element
  // starts: column 6 for [1,2,3] read as a record of two members.
  return error_ahead("trailing characters");
}

Status TextSource::finish() {
  if (lx_.peek_token() >= 0) return fail(lx_.error_at_current("trailing characters"));
  return {};
}

// ---------------------------------------------------------------- value

Result<Shape> ValueSource::peek_shape() const {
  switch (current_->kind()) {
    case Kind::Null:
      return Shape::Null;
    case Kind::Bool:
      return Shape::Bool;
    case Kind::U64:
    case Kind::I64:
    // The three number kinds share one shape; read_unsigned() tells them apart later.
    case Kind::F64:
      return Shape::Number;
    case Kind::String:
      return Shape::String;
    case Kind::Array:
      return Shape::Array;
    case Kind::Object:
      return Shape::Object;
  }
  return Shape::Null;
}

Error ValueSource::invalid_type(std::string_view expected) const {
  return Error(type_message(describe_found(*current_), expected));
}

Result<std::string> ValueSource::read_string(std::string_view expected) const {
  if (!current_->is_string()) return fail(invalid_type(expected));
  return current_->as_string();
}

Result<std::string_view> ValueSource::read_string_view(std::string_view expected) const {
  if (!current_->is_string()) return fail(invalid_type(expected));
  return std::string_view(current_->as_string());
}

Result<bool> ValueSource::read_bool(std::string_view expected) const {
  if (current_->kind() != Kind::Bool) return fail(invalid_type(expected));
  return current_->as_bool();
}

Status ValueSource::read_null(std::string_view expected) const {
  if (!current_->is_null()) return fail(invalid_type(expected));
  return {};
}

Result<std::uint64_t> ValueSource::read_unsigned(std::uint64_t max, std::string_view expected) const {
  // Rebuilt as a lexer Number to share unsigned_fault(). big_integer stays false, because the
  // parsed value keeps only the double: 18446744073709551616 is a type fault here but a value
  // fault when read from text.
  Number n;
  switch (current_->kind()) {
    case Kind::U64:
      n.kind = Number::Kind::U64;
      n.u = current_->as_u64();
      break;
    case Kind::I64:
      n.kind = Number::Kind::I64;
      n.i = current_->as_i64();
      break;
    case Kind::F64:
      n.kind = Number::Kind::F64;
      n.f = current_->as_f64();
      break;
    default:
      return fail(invalid_type(expected));
  }
  if (auto fault = unsigned_fault(n, max, expected)) return fail(Error(std::move(*fault)));
  return n.u;
}

Status ValueSource::begin_object() {
  // The frame remembers the container, because current_ moves on to its members. The caller must
  // have checked that current_ is an object.
  frames_.push_back(Frame{current_, 0});
  return {};
}

// The frame's index tells where the object stands, so the flag the text reader needs goes unused.
Result<std::optional<std::string_view>> ValueSource::next_key(bool&) {
  Frame& f = frames_.back();
  const Object& members = f.container->as_object();
  if (f.next >= members.size()) {
    // Points back at the finished container, and must come before pop_back(), which ends the life
    // of f.
    current_ = f.container;
    frames_.pop_back();
    return std::optional<std::string_view>();
  }
  // The index moves on before the value is read, so a skipped value needs no work: the next call
  // simply takes the following member.
  const Member& m = members[f.next++];
  current_ = &m.second;
  return std::optional<std::string_view>(m.first);
}

Status ValueSource::begin_array() {
  frames_.push_back(Frame{current_, 0});
  return {};
}

Result<bool> ValueSource::next_element(bool&) {
  Frame& f = frames_.back();
  const Array& elements = f.container->as_array();
  // The frame stays on the stack at the end, since end_array() and too_long() still use it.
  if (f.next >= elements.size()) return false;
  current_ = &elements[f.next++];
  return true;
}

Status ValueSource::end_array() {
  // Restores the array as the current value before its frame is dropped.
  current_ = frames_.back().container;
  frames_.pop_back();
  return {};
}

Error ValueSource::duplicate_field(std::string_view key) const {
  return Error(fmt::format("duplicate field `{}`", key));
}

Error ValueSource::too_long() const {
  // Needs the array's frame on top, so it must be called before end_array(). Three elements for a
  // record of two give "invalid length 3, expected fewer elements in array".
  return Error(
      detail::invalid_length(frames_.back().container->as_array().size(), "fewer elements in array"));
}

}  // namespace ov::json
