/*
 * Turns each byte into two lowercase hexadecimal digits, high half first, and reads such pairs
 * back.
 */
#include "platform/text/hex.hpp"

namespace ov::text {

std::string to_hex_lower(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // The unsigned view keeps the shifted index within 0 to 15: 0xAB gives 10 and 11, "ab".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string to_hex_lower(std::string_view bytes) {
  return to_hex_lower(bytes.data(), bytes.size());
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit_value(hex[2 * i]);
    const int lo = hex_digit_value(hex[2 * i + 1]);
    // Tested before combining, since -1 would spoil the byte; digits already decoded are
    // discarded.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

}  // namespace ov::text
