/*
 * Finds and trims Unicode white space by decoding UTF-8 one sequence at a time. Trimming only
 * narrows the view, so a result is usable only as long as the caller's bytes live.
 */
#include "platform/text/trim.hpp"

#include <cstddef>

#include "platform/text/utf8.hpp"

namespace ov::text {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool contains_unicode_white_space(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    bool valid = false;
    char32_t cp = 0;
    const std::size_t len = utf8_sequence_length(utf8, pos, &valid, &cp);
    // An invalid part is stepped over by its own length, and the search goes on behind it.
    if (valid && is_unicode_white_space(cp)) return true;
    pos += len;
  }
  return false;
}

std::string_view trim_start(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    bool valid = false;
    char32_t cp = 0;
    const std::size_t len = utf8_sequence_length(utf8, pos, &valid, &cp);
    if (!valid || !is_unicode_white_space(cp)) break;
    pos += len;
  }
  return utf8.substr(pos);
}

std::string_view trim_end(std::string_view utf8) {
  std::size_t end = utf8.size();
  while (end > 0) {
    // The last sequence starts at most 3 continuation bytes back; it must reach exactly to the end.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    bool valid = false;
    char32_t cp = 0;
    // The view is cut at end so that bytes already trimmed are not decoded again. The length test
    // rejects stray trailing bytes: for a space followed by 0x80, start moves back to 0 and the
    // length is 1, not 2, so nothing is trimmed.
    const std::size_t len = utf8_sequence_length(utf8.substr(0, end), start, &valid, &cp);
    if (!valid || start + len != end || !is_unicode_white_space(cp)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) {
  return trim_end(trim_start(utf8));
}

}  // namespace ov::text
