// Reads JSON text into the generic value.
#pragma once

#include <string_view>

#include "platform/error.hpp"
#include "platform/json/value.hpp"

namespace ov::json {

// One value with only white space (space, tab, line feed, carriage return) around it. Objects keep each key
// once, the later member winning; numbers follow the value model (-0, fractions, exponents and integers
// beyond 64 bits become the nearest double). Faults end with " at line L column C"; nesting 128 levels deep
// fails with "recursion limit exceeded".
Result<Value> parse(std::string_view text);

}  // namespace ov::json
