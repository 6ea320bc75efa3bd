/*
 * Converts between bytes and Base64 text, three bytes to four symbols. The encoder packs each
 * group into a 24-bit number and cuts it into four 6-bit indexes. The decoder first checks the
 * text for symbols, length, padding and unused bits, in that order, and builds its output only
 * after that, so a fault yields no partial bytes. Its reverse table is computed at compile time
 * from the alphabet the encoder indexes, so the two cannot drift apart.
 */
#include "platform/text/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/core.h>

namespace ov::text {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  // The fill must come first: 0 is the value of 'A', so a zeroed table would decode every foreign
  // byte as 'A'.
  for (auto& v : table) v = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr std::array<std::int8_t, 256> kValues = make_table();

// The cast matters where char is signed: byte 0xC3 would otherwise be a negative index.
std::int8_t value_of(char c) {
  return kValues[static_cast<unsigned char>(c)];
}

tl::unexpected<Error> invalid_symbol(char c, std::size_t offset) {
  return fail(fmt::format("Invalid symbol {}, offset {}.",
                          static_cast<unsigned>(static_cast<unsigned char>(c)), offset));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as a sum because size() - 3 would wrap round for inputs under three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits, which the decoder's check of the last symbol relies on.
    // "M" (0x4D) gives the indexes 19 and 16, so "TQ==".
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  // Symbols run up to the first "="; only "=" may follow it.
  std::size_t symbols = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      symbols = i;
      for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] != '=') return invalid_symbol('=', i);
      }
      break;
    }
    if (value_of(text[i]) == kInvalid) return invalid_symbol(text[i], i);
  }

  const std::size_t rest = symbols % 4;
  // A single left-over symbol holds six bits, too few for a byte.
  if (rest == 1) return fail(fmt::format("Invalid input length: {}", symbols));
  const std::size_t padding = text.size() - symbols;
  const std::size_t expected_padding = rest == 0 ? 0 : 4 - rest;
  if (padding != expected_padding) return fail("Invalid padding");
  if (rest != 0) {
    const std::size_t last = symbols - 1;
    // Two symbols carry 12 bits for one byte, leaving 4 unused; three carry 18 for two bytes,
    // leaving 2. "TR==" fails, as 'R' is 17 and 17 & 0x0F is 1.
    const unsigned unused_bits = rest == 2 ? 0x0F : 0x03;
    if (static_cast<unsigned>(value_of(text[last])) & unused_bits) {
      return fail(fmt::format("Invalid last symbol {}, offset {}.",
                              static_cast<unsigned>(static_cast<unsigned char>(text[last])), last));
    }
  }

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Old bits are never cleared: they drop off the top of the unsigned value, and the mask below
    // hides the rest.
    acc = (acc << 6) | static_cast<std::uint32_t>(value_of(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace ov::text
