/*
 * Builds a Value tree by recursive descent over a Lexer. The next byte picks the branch in
 * value(), and object() and array() call back into it for each member or element, passing their
 * own level down so that the lexer can check nesting. A failure at any depth returns at once
 * through the OV_TRY macros, and parse() then drops the partly built result. After the top-level
 * value, parse() accepts only white space.
 */
#include "platform/json/parse.hpp"

#include <string>

#include "platform/json/lexer.hpp"

namespace ov::json {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : lx_(text) {}

  Status value(std::size_t depth, Value& out) {
    switch (lx_.peek_token()) {
      case '"': {
        const std::string_view s = OV_TRY(lx_.read_string_view(scratch_));
        // Copied at once, because the view may point into scratch_, which the next string read
        // overwrites.
        out = Value::string(std::string(s));
        return {};
      }
      case '{':
        return object(depth + 1, out);
      case '[':
        return array(depth + 1, out);
      case 't':
      case 'f':
        out = Value(OV_TRY(lx_.read_bool()));
        return {};
      case 'n':
        OV_TRY_VOID(lx_.read_null());
        out = Value();
        return {};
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
        const Number n = OV_TRY(lx_.read_number());
        switch (n.kind) {
          case Number::Kind::U64:
            out = Value::u64(n.u);
            break;
          case Number::Kind::I64:
            out = Value::i64(n.i);
            break;
          case Number::Kind::F64:
            out = Value::f64(n.f);
            break;
        }
        return {};
      }
      default:
        return fail(lx_.unexpected_value_start());
    }
  }

  Lexer& lexer() { return lx_; }

 private:
  Status object(std::size_t level, Value& out) {
    OV_TRY_VOID(lx_.enter(level));
    Object members;
    bool first = true;
    while (OV_TRY(lx_.object_next(first))) {
      const std::string_view key = OV_TRY(lx_.read_string_view(scratch_));
      // The key is stored before its value is read, since a string inside the value reuses
      // scratch_. Repeated keys are all appended here.
      members.emplace_back(std::string(key), Value());
      OV_TRY_VOID(lx_.object_colon());
      OV_TRY_VOID(value(level, members.back().second));
    }
    sort_members(members);
    out = Value::sorted_object(std::move(members));
    return {};
  }

  Status array(std::size_t level, Value& out) {
    OV_TRY_VOID(lx_.enter(level));
    Array elements;
    bool first = true;
    while (OV_TRY(lx_.array_next(first))) {
      elements.emplace_back();
      OV_TRY_VOID(value(level, elements.back()));
    }
    // array_next() stops in front of "]", so it is read here; object_next() reads "}" itself, so
    // object() has no such step.
    OV_TRY_VOID(lx_.array_end());
    out = Value::array(std::move(elements));
    return {};
  }

  Lexer lx_;
  std::string scratch_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  Parser parser(text);
  Value out;
  OV_TRY_VOID(parser.value(0, out));
  if (parser.lexer().peek_token() >= 0) return fail(parser.lexer().error_at_current("trailing characters"));
  return out;
}

}  // namespace ov::json
