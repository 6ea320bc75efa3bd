// Standard Base64 (RFC 4648 alphabet with "+" and "/"): the padded encoder and a strict decoder.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov::text {

// Always padded with "=" to a multiple of four characters.
std::string base64_encode(std::string_view bytes);

// Strict: "=" padding exactly where the length needs it, no white space anywhere (callers strip it when their
// format allows it), and the unused low bits of the last symbol zero. The first fault wins:
// - a byte outside the alphabet, or a "=" followed by anything but "=" (offset of that first "="):
//   "Invalid symbol " + byte + ", offset " + offset + "."
// - n symbols before the padding with n % 4 == 1: "Invalid input length: " + n
// - missing or superfluous "=": "Invalid padding"
// - unused bits set in the last symbol: "Invalid last symbol " + byte + ", offset " + offset + "."
Result<std::string> base64_decode(std::string_view text);

}  // namespace ov::text
