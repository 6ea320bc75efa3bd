// Bounded parsing, depth and dumping of nlohmann values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov::json {

inline constexpr std::size_t kMaxDepth = 128;

// True when [ and { (outside string literals) nest `limit` levels deep or more. Linear, builds nothing.
bool nesting_exceeds(std::string_view text, std::size_t limit = kMaxDepth);

// nlohmann's reader takes a raw NUL byte for the end of the text (`{"a":1}\0junk` would pass): any text that
// holds one is refused, with the line and column of the first.
Status refuse_nul(std::string_view text);

// Refuses a raw NUL byte and a document nested 128 levels deep before building a tree; otherwise the parser's result or error.
Result<nlohmann::json> parse_bounded(std::string_view text);
// The same, keeping each object's members in the text's order.
Result<nlohmann::ordered_json> parse_bounded_ordered(std::string_view text);

// Levels of arrays and objects: a scalar is 0, [] is 1.
std::size_t value_depth(const nlohmann::json& value);
std::size_t value_depth(const nlohmann::ordered_json& value);

// The value a reader found, as its type errors name it: "null", "boolean `true`", "integer `3`",
// "floating point `1.5`", "a string", "an array", "an object".
std::string describe_value(const nlohmann::json& value);

// Invalid UTF-8 in strings is written as U+FFFD instead of throwing.
std::string dump_compact(const nlohmann::json& value);
std::string dump_pretty(const nlohmann::json& value);  // two-space indent
std::string dump_compact(const nlohmann::ordered_json& value);
std::string dump_pretty(const nlohmann::ordered_json& value);

}  // namespace ov::json
