// Typed records read through one field table from either JSON text (faults in document order, with line and
// column) or a parsed value (members in ascending key order, no position).
#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/lexer.hpp"
#include "platform/json/value.hpp"

namespace ov::json {

// What the next value is, before it is read.
enum class Shape : std::uint8_t { Null, Bool, Number, String, Array, Object };

// required: present with a value of its type; default: left out reads as the member's default (null is a
// wrong type); optional: left out and null both read as no value.
enum class Presence : std::uint8_t { Required, Default, Optional };

// "invalid type: <found>, expected <expected>"
std::string type_message(std::string_view found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string value_message(std::string_view found, std::string_view expected);
// A text as a found value: between double quotes, quotes, backslashes and control characters escaped.
std::string quoted_for_message(std::string_view text);
// "null", "boolean `true`", "integer `7`", "floating point `1.5`", "string \"x\"", "sequence", "map"
std::string describe_found(const Value& v);

// The reader over text. One value with white space around it; each fault ends with its position.
class TextSource {
 public:
  explicit TextSource(std::string_view text) : lx_(text) {}

  Result<Shape> peek_shape();
  Result<std::string> read_string(std::string_view expected);
  // read_string without a copy: a view into the text, or into a decoded copy kept here when the string holds
  // escapes (take_decoded() hands those copies on; moving them leaves the views valid).
  Result<std::string_view> read_string_view(std::string_view expected);
  std::forward_list<std::string> take_decoded() { return std::move(decoded_); }
  Result<bool> read_bool(std::string_view expected);
  Status read_null(std::string_view expected);
  // A number without fraction or exponent in 0..max; a negative or larger integer is the value message,
  // another number or value the type message.
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);

  Status begin_object();
  // The next member's key (valid until the next call), its ":" read; nothing once the object has ended.
  Result<std::optional<std::string_view>> next_key(bool& first);
  Status begin_array();
  // True when another element follows; false at the end, which end_array() then reads.
  Result<bool> next_element(bool& first);
  Status end_array();
  Status skip_value();

  // Faults: after what has been read; at the value ahead; the value ahead of a wrong type (read to describe
  // it when it is a scalar); a key seen twice; an array longer than its record.
  Error error(std::string_view message) const { return lx_.error_here(message); }
  Error error_ahead(std::string_view message);
  Error invalid_type(std::string_view expected);
  Error duplicate_field(std::string_view key) const;
  Error too_long();

  // After the top-level value: only white space may follow.
  Status finish();

 private:
  Lexer lx_;
  std::size_t depth_ = 0;  // containers open around the next value
  std::size_t key_end_ = 0;
  std::string scratch_;
  std::forward_list<std::string> decoded_;
};

// The reader over a parsed value: objects hold each key once, in ascending order.
class ValueSource {
 public:
  explicit ValueSource(const Value& root) : current_(&root) {}

  Result<Shape> peek_shape() const;
  Result<std::string> read_string(std::string_view expected) const;
  // A view into the value's string.
  Result<std::string_view> read_string_view(std::string_view expected) const;
  Result<bool> read_bool(std::string_view expected) const;
  Status read_null(std::string_view expected) const;
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected) const;

  Status begin_object();
  Result<std::optional<std::string_view>> next_key(bool& first);
  Status begin_array();
  Result<bool> next_element(bool& first);
  Status end_array();
  Status skip_value() { return {}; }

  Error error(std::string_view message) const { return Error(std::string(message)); }
  Error error_ahead(std::string_view message) const { return error(message); }
  Error invalid_type(std::string_view expected) const;
  Error duplicate_field(std::string_view key) const;
  Error too_long() const;

  // Members of the object ahead.
  std::size_t member_count() const { return current_->as_object().size(); }

 private:
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  const Value* current_;
  std::vector<Frame> frames_;
};

// Reader<T>::read(source) for both sources; records get theirs from a field table (see RecordSpec).
template <class T>
struct Reader;

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  Status (*from_text)(TextSource&, R&);
  Status (*from_value)(ValueSource&, R&);
};

template <class R>
struct RecordSpec {
  std::string_view name;             // described as "struct <name>"
  std::span<const Field<R>> fields;  // declaration order, which is also the array form's order
  bool exact_array = false;          // the array form must hold every member, whatever its presence
};

namespace detail {

template <class R, class T>
R record_of(T R::*);
template <class R, class T>
T member_type_of(T R::*);

template <auto Member, class Source>
Status read_member(Source& s, decltype(record_of(Member))& record) {
  using T = decltype(member_type_of(Member));
  auto value = Reader<T>::read(s);
  if (!value) return fail(std::move(value).error());
  record.*Member = std::move(*value);
  return {};
}

std::string struct_description(std::string_view name);
std::string array_description(std::string_view name, std::size_t fields);
std::string missing_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view expected);

}  // namespace detail

// One member of a record's field table: field<&Record::member>("key", Presence::Required).
template <auto Member>
constexpr Field<decltype(detail::record_of(Member))> field(std::string_view key, Presence presence) {
  using R = decltype(detail::record_of(Member));
  return Field<R>{key, presence, &detail::read_member<Member, TextSource>,
                  &detail::read_member<Member, ValueSource>};
}

// Reads a record in the object form (members in any order, extra keys skipped, known keys once, missing
// required members reported after the last member in declaration order) or the array form (element i is
// member i; a short array may leave out only trailing default and optional members, none when exact).
template <class Source, class R>
Result<R> read_record(Source& s, const RecordSpec<R>& spec) {
  static_assert(std::is_default_constructible_v<R>);
  const Shape shape = OV_TRY(s.peek_shape());
  R record{};
  const auto read_field = [&](const Field<R>& f) -> Status {
    if constexpr (std::is_same_v<Source, TextSource>) {
      return f.from_text(s, record);
    } else {
      return f.from_value(s, record);
    }
  };
  if (shape == Shape::Object) {
    OV_TRY_VOID(s.begin_object());
    std::uint64_t seen = 0;
    bool first = true;
    for (;;) {
      const std::optional<std::string_view> key = OV_TRY(s.next_key(first));
      if (!key) break;
      std::size_t i = 0;
      while (i < spec.fields.size() && spec.fields[i].key != *key) ++i;
      if (i == spec.fields.size()) {
        OV_TRY_VOID(s.skip_value());
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) return fail(s.duplicate_field(spec.fields[i].key));
      seen |= bit;
      OV_TRY_VOID(read_field(spec.fields[i]));
    }
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].presence == Presence::Required && !(seen & (std::uint64_t{1} << i))) {
        return fail(s.error(detail::missing_field(spec.fields[i].key)));
      }
    }
    return record;
  }
  if (shape == Shape::Array) {
    OV_TRY_VOID(s.begin_array());
    bool first = true;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (OV_TRY(s.next_element(first))) {
        OV_TRY_VOID(read_field(spec.fields[i]));
      } else if (spec.exact_array || spec.fields[i].presence == Presence::Required) {
        return fail(s.error_ahead(
            detail::invalid_length(i, detail::array_description(spec.name, spec.fields.size()))));
      }
    }
    if (OV_TRY(s.next_element(first))) return fail(s.too_long());
    OV_TRY_VOID(s.end_array());
    return record;
  }
  return fail(s.invalid_type(detail::struct_description(spec.name)));
}

template <>
struct Reader<std::string> {
  template <class S>
  static Result<std::string> read(S& s) {
    return s.read_string("a string");
  }
};

// Valid while the text (or value) read and the source's decoded copies live.
template <>
struct Reader<std::string_view> {
  template <class S>
  static Result<std::string_view> read(S& s) {
    return s.read_string_view("a string");
  }
};

template <>
struct Reader<bool> {
  template <class S>
  static Result<bool> read(S& s) {
    return s.read_bool("a boolean");
  }
};

template <class U>
requires(std::is_same_v<U, std::uint16_t> || std::is_same_v<U, std::uint32_t> ||
         std::is_same_v<U, std::uint64_t>) struct Reader<U> {
  template <class S>
  static Result<U> read(S& s) {
    constexpr std::string_view name = sizeof(U) == 2   ? std::string_view("u16")
                                      : sizeof(U) == 4 ? std::string_view("u32")
                                                       : "u64";
    const std::uint64_t n = OV_TRY(s.read_unsigned(static_cast<std::uint64_t>(static_cast<U>(-1)), name));
    return static_cast<U>(n);
  }
};

template <class T>
struct Reader<std::optional<T>> {
  template <class S>
  static Result<std::optional<T>> read(S& s) {
    if (OV_TRY(s.peek_shape()) == Shape::Null) {
      OV_TRY_VOID(s.read_null("unit"));
      return std::optional<T>();
    }
    T value = OV_TRY(Reader<T>::read(s));
    return std::optional<T>(std::move(value));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  template <class S>
  static Result<std::vector<T>> read(S& s) {
    if (OV_TRY(s.peek_shape()) != Shape::Array) return fail(s.invalid_type("a sequence"));
    OV_TRY_VOID(s.begin_array());
    std::vector<T> out;
    bool first = true;
    while (OV_TRY(s.next_element(first))) out.push_back(OV_TRY(Reader<T>::read(s)));
    OV_TRY_VOID(s.end_array());
    return out;
  }
};

// A later member with the same key replaces the earlier one.
template <class T>
struct Reader<std::map<std::string, T>> {
  template <class S>
  static Result<std::map<std::string, T>> read(S& s) {
    if (OV_TRY(s.peek_shape()) != Shape::Object) return fail(s.invalid_type("a map"));
    OV_TRY_VOID(s.begin_object());
    std::map<std::string, T> out;
    bool first = true;
    for (;;) {
      const std::optional<std::string_view> key = OV_TRY(s.next_key(first));
      if (!key) break;
      std::string name(*key);
      out.insert_or_assign(std::move(name), OV_TRY(Reader<T>::read(s)));
    }
    return out;
  }
};

// Records: a type with `const RecordSpec<T>& record_spec(std::type_identity<T>)` found by lookup.
template <class T>
requires requires {
  record_spec(std::type_identity<T>{});
}
struct Reader<T> {
  template <class S>
  static Result<T> read(S& s) {
    return read_record(s, record_spec(std::type_identity<T>{}));
  }
};

// The whole text as one T with white space around it.
template <class T>
Result<T> read_text(std::string_view text) {
  TextSource s(text);
  T value = OV_TRY(Reader<T>::read(s));
  OV_TRY_VOID(s.finish());
  return value;
}

template <class T>
Result<T> read_value(const Value& value) {
  ValueSource s(value);
  return Reader<T>::read(s);
}

}  // namespace ov::json
