// Trimming of Unicode white space (the White_Space property, not isspace).
#pragma once

#include <string_view>

namespace ov::text {

bool is_unicode_white_space(char32_t c);
// True when a well-formed UTF-8 sequence of the text is a White_Space character.
bool contains_unicode_white_space(std::string_view utf8);

// Trimming stops at the first byte that does not begin a valid UTF-8 sequence of white space.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);

}  // namespace ov::text
