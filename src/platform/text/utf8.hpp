// UTF-8 validation and lossy decoding of arbitrary bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ov::text {

// The bytes with each maximal invalid subpart replaced by one U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed sequence starting at bytes[pos], or of its maximal invalid subpart (then *valid
// is false). Always at least 1 when pos < size.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos, bool* valid,
                                 char32_t* code_point = nullptr);

}  // namespace ov::text
