// Hexadecimal encoding of bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov::text {

std::string to_hex_lower(std::string_view bytes);
std::string to_hex_lower(const void* data, std::size_t size);

// Accepts both cases; nothing for an odd length or a non-hex character.
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace ov::text
