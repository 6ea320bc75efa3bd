// Hexadecimal digits and the encoding of bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov::text {

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex_lower(std::string_view bytes);
std::string to_hex_lower(const void* data, std::size_t size);

// Accepts both cases; nothing for an odd length or a non-hex character.
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace ov::text
