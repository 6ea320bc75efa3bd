#include "platform/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace ov::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Well-formed sequences (the Unicode standard's table of well-formed byte sequences): the lead byte fixes the
// length and the range of the second byte; later bytes are always 80..BF.
struct LeadInfo {
  int length;  // 0: never a lead byte
  unsigned char second_lo;
  unsigned char second_hi;
};

constexpr LeadInfo lead_info(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};  // continuation bytes and the overlong C0, C1
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};  // no overlongs
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};  // no overlongs
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos, bool* valid, char32_t* code_point) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  const LeadInfo info = lead_info(lead);
  if (info.length == 1) {
    *valid = true;
    if (code_point) *code_point = lead;
    return 1;
  }
  if (info.length == 0) {
    *valid = false;
    return 1;
  }
  char32_t cp = lead & (0xFF >> (info.length + 1));
  for (int i = 1; i < info.length; ++i) {
    if (pos + i >= bytes.size()) {
      *valid = false;
      return i;
    }
    const auto b = static_cast<unsigned char>(bytes[pos + i]);
    const unsigned char lo = i == 1 ? info.second_lo : 0x80;
    const unsigned char hi = i == 1 ? info.second_hi : 0xBF;
    if (b < lo || b > hi) {
      *valid = false;
      return i;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  *valid = true;
  if (code_point) *code_point = cp;
  return static_cast<std::size_t>(info.length);
}

std::string to_lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy valid runs in one piece; most input is valid.
    std::size_t run = pos;
    bool valid = true;
    std::size_t len = 0;
    while (run < bytes.size()) {
      len = utf8_sequence_length(bytes, run, &valid);
      if (!valid) break;
      run += len;
    }
    out.append(bytes.substr(pos, run - pos));
    if (run >= bytes.size()) break;
    out.append(kReplacement);
    pos = run + len;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  bool valid = true;
  while (pos < bytes.size()) {
    // ASCII eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + pos, 8);
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    pos += utf8_sequence_length(bytes, pos, &valid);
    if (!valid) return false;
  }
  return true;
}

}  // namespace ov::text
