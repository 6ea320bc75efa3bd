// The generic JSON value: null, boolean, three kinds of number, string, array and key-sorted object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ov::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
// Keys unique and in ascending byte order (a key that is a prefix of another first).
using Object = std::vector<Member>;

enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

class Value {
 public:
  Value() = default;  // null
  explicit Value(bool b) : v_(b) {}
  // Non-negative integers are always U64, so I64 holds only negative numbers.
  static Value u64(std::uint64_t n) { return Value(Storage(std::in_place_index<2>, n)); }
  static Value i64(std::int64_t n);
  static Value f64(double d) { return Value(Storage(std::in_place_index<4>, d)); }
  static Value string(std::string s) { return Value(Storage(std::in_place_index<5>, std::move(s))); }
  static Value array(Array a) { return Value(Storage(std::in_place_index<6>, std::move(a))); }
  // Sorts the members by key; of members with the same key the later one wins.
  static Value object(Object members);
  // The members must already be sorted and unique.
  static Value sorted_object(Object members) {
    return Value(Storage(std::in_place_index<7>, std::move(members)));
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_array() const { return kind() == Kind::Array; }

  // Each accessor requires the matching kind.
  bool as_bool() const { return std::get<1>(v_); }
  std::uint64_t as_u64() const { return std::get<2>(v_); }
  std::int64_t as_i64() const { return std::get<3>(v_); }
  double as_f64() const { return std::get<4>(v_); }
  const std::string& as_string() const { return std::get<5>(v_); }
  const Array& as_array() const { return std::get<6>(v_); }
  Array& as_array() { return std::get<6>(v_); }
  const Object& as_object() const { return std::get<7>(v_); }
  Object& as_object() { return std::get<7>(v_); }

  // The member's value, or nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;
  // Removes the member when present; true when it was.
  bool erase(std::string_view key);

  friend bool operator==(const Value&, const Value&) = default;

 private:
  using Storage =
      std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  explicit Value(Storage s) : v_(std::move(s)) {}
  Storage v_;
};

// Sorts and de-duplicates members in place, the later of equal keys winning.
void sort_members(Object& members);

}  // namespace ov::json
