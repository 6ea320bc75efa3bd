// Replacement of every occurrence of a text.
#pragma once

#include <string>
#include <string_view>

namespace ov::text {

// Non-overlapping, left to right; false when the needle does not occur (an empty needle never does).
bool replace_all(std::string& text, std::string_view needle, std::string_view replacement);

}  // namespace ov::text
