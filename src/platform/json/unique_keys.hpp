// Parsing of small records where a member given twice makes the text invalid.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov::json {

// One JSON value with only white space around it, nested less than 128 levels, no object holding a key twice.
Result<nlohmann::json> parse_unique_keys(std::string_view text);

}  // namespace ov::json
