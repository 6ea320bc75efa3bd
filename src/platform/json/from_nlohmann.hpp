// The generic value of a document that nlohmann::json has already parsed (the command layer's arguments).
#pragma once

#include <nlohmann/json.hpp>

#include "platform/json/value.hpp"

namespace ov::json {

// nlohmann keeps each key once and sorted, like the value model; -0 reaches it as the integer 0.
Value from_nlohmann(const nlohmann::json& v);

}  // namespace ov::json
