/*
 * Guards nlohmann's parser and formats its values. Text is scanned for NUL bytes and for depth
 * before any tree is built, and the parser's exceptions are turned into error results. Both the
 * sorted and the ordered JSON types go through the same templates.
 */
#include "platform/json/json_util.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>
#include <vector>

namespace ov::json {

namespace {

template <class Json>
std::size_t depth_of(const Json& root) {
  std::size_t deepest = 0;
  // An explicit stack keeps deep values from using up the call stack. For [[1],2] the root gives 1
  // and the inner array 2, so the answer is 2.
  std::vector<std::pair<const Json*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [value, depth] = stack.back();
    stack.pop_back();
    if (!value->is_structured()) continue;
    const std::size_t inner = depth + 1;
    if (inner > deepest) deepest = inner;
    for (const auto& child : *value) stack.emplace_back(&child, inner);
  }
  return deepest;
}

template <class Json>
std::string dump(const Json& value, int indent) {
  // An indent of -1 writes everything on one line; the false leaves non-ASCII characters
  // unescaped.
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The byte after a backslash is skipped whatever it is, so an escaped quote does not end the
      // string and let its brackets count.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // Stops at the first bracket that reaches the limit: with 128, a document 127 levels deep
        // still passes.
        if (++depth >= limit) return true;
        break;
      case ']':
      case '}':
        // Unbalanced closers are the parser's to report.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

Status refuse_nul(std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return {};
  const std::string_view before = text.substr(0, at);
  const std::size_t line_start = before.rfind('\n');
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return fail(fmt::format("octet NUL dans le texte JSON à la ligne {}, colonne {}", line, column));
}

namespace {

template <class Json>
Result<Json> parse_bounded_as(std::string_view text) {
  OV_TRY_VOID(refuse_nul(text));
  // Has to precede the parse: the check costs no memory, whereas a deeply nested text would
  // already have built its tree.
  if (nesting_exceeds(text)) return fail("JSON trop profond (128 niveaux ou plus)");
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Result<nlohmann::json> parse_bounded(std::string_view text) {
  return parse_bounded_as<nlohmann::json>(text);
}

Result<nlohmann::ordered_json> parse_bounded_ordered(std::string_view text) {
  return parse_bounded_as<nlohmann::ordered_json>(text);
}

std::size_t value_depth(const nlohmann::json& value) {
  return depth_of(value);
}
std::size_t value_depth(const nlohmann::ordered_json& value) {
  return depth_of(value);
}

std::string dump_compact(const nlohmann::json& value) {
  return dump(value, -1);
}
std::string dump_pretty(const nlohmann::json& value) {
  return dump(value, 2);
}
std::string dump_compact(const nlohmann::ordered_json& value) {
  return dump(value, -1);
}
std::string dump_pretty(const nlohmann::ordered_json& value) {
  return dump(value, 2);
}

std::string describe_value(const nlohmann::json& value) {
  using Json = nlohmann::json;
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // dump writes signed and unsigned numbers alike, so one case serves both.
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      // Reached for binary and discarded values.
      return "an unsupported value";
  }
}

}  // namespace ov::json
