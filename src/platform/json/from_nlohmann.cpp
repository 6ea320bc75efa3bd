/*
 * Copies a parsed nlohmann tree into the value model by recursion, one call level per level of
 * nesting, so the depth of the input bounds the stack used.
 */
#include "platform/json/from_nlohmann.hpp"

namespace ov::json {

Value from_nlohmann(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      return Value();
    case T::boolean:
      return Value(v.get<bool>());
    // Signed and unsigned integers are kept apart, so values above the int64 range survive
    // unchanged.
    case T::number_unsigned:
      return Value::u64(v.get<std::uint64_t>());
    case T::number_integer:
      return Value::i64(v.get<std::int64_t>());
    case T::number_float:
      return Value::f64(v.get<double>());
    case T::string:
      return Value::string(v.get_ref<const std::string&>());
    case T::binary:
      // Binary values have no JSON text form and become null, as discarded ones do.
      return Value();
    case T::array: {
      Array out;
      out.reserve(v.size());
      for (const auto& e : v) out.push_back(from_nlohmann(e));
      return Value::array(std::move(out));
    }
    case T::object: {
      Object out;
      out.reserve(v.size());
      for (const auto& [k, e] : v.items()) out.emplace_back(k, from_nlohmann(e));
      return Value::object(std::move(out));
    }
  }
  return Value();
}

}  // namespace ov::json
