// JSON writers: the canonical compact form, the two-space pretty form, and a streaming writer for records
// written in a fixed member order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/value.hpp"

namespace ov::json {

// The shortest decimal that reads back as the same double, laid out as 1.0, 100.0, 1.5, 0.001, 1e16, 1.5e-7,
// -0.0 (plain up to 16 significant places, an exponent beyond). Requires a finite value.
void append_double(std::string& out, double d);
std::string format_double(double d);

// The text between double quotes with only these escapes: \" \\ \b \f \n \r \t and \u00XX (lowercase) for
// the other bytes below 0x20. Everything else, "/", DEL and non-ASCII included, is written as it is.
void append_quoted(std::string& out, std::string_view text);
// What append_quoted writes for one byte it escapes: '"', '\\' or a byte below 0x20.
std::string_view escape_sequence(unsigned char c);

class Writer {
 public:
  enum class Style { Compact, Pretty };  // Pretty: each member and element on its own line, two-space indent
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  Writer& begin_object();
  Writer& key(std::string_view key);
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& null();
  Writer& boolean(bool b);
  Writer& u64(std::uint64_t n);
  Writer& i64(std::int64_t n);
  Writer& f64(double d);  // a non-finite value is the writer's fault
  Writer& string(std::string_view s);
  // Objects in their stored (ascending key) order.
  Writer& value(const Value& v);

  // The text, or "float is not finite" when such a number was written.
  Result<std::string> finish();
  std::size_t size() const { return out_.size(); }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  void before_value();
  void open(char c);
  void close(char c);

  Style style_;
  std::string out_;
  std::vector<bool> has_items_;  // per open container
  bool after_key_ = false;
  bool fault_ = false;
};

Result<std::string> write_compact(const Value& v);
Result<std::string> write_pretty(const Value& v);

}  // namespace ov::json
