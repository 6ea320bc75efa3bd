/*
 * Copies text while leaving out terminal sequences and control characters. The main loop decodes
 * one code point at a time and copies it unless it is a control to remove; such a control is
 * dropped and decides which kind of sequence it opens. skip() then finds where that sequence's
 * body ends, and the loop goes on from there.
 */
#include "platform/text/controls.hpp"

#include <cstddef>

#include "platform/text/utf8.hpp"

namespace ov::text {
namespace {

constexpr char32_t kEsc = 0x1B;
constexpr char32_t kBel = 0x07;
constexpr char32_t kC1Csi = 0x9B;
constexpr char32_t kC1St = 0x9C;

enum class Sequence { Alone, Csi, String, Escape };

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// These are the C1 forms of ESC P, X, ], ^ and _: each is the ASCII byte plus 0x40, so 'P' (0x50)
// becomes 0x90.
bool is_c1_string_start(char32_t c) {
  return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
}

bool in(unsigned char b, unsigned char low, unsigned char high) {
  return b >= low && b <= high;
}

// An invalid part reads as U+FFFD, which is no control, so the caller copies it. A lone byte 0x9B
// is therefore no CSI; only its UTF-8 form C2 9B is.
char32_t code_point_at(std::string_view s, std::size_t pos, std::size_t* len) {
  bool valid = false;
  char32_t c = 0;
  *len = utf8_sequence_length(s, pos, &valid, &c);
  return valid ? c : 0xFFFD;
}

// The position after the sequence's body, which starts at `pos`. Its bytes are all ASCII, which no multi-byte
// UTF-8 sequence contains.
std::size_t skip(std::string_view s, std::size_t pos, Sequence kind) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  switch (kind) {
    case Sequence::Alone:
      return pos;
    case Sequence::Csi:
      while (pos < s.size() && in(at(pos), 0x30, 0x3F)) ++pos;  // parameters
      while (pos < s.size() && in(at(pos), 0x20, 0x2F)) ++pos;  // intermediates
      // A byte that does not fit is left for the main loop, so a line feed after an unfinished
      // ESC[31 survives.
      if (pos < s.size() && in(at(pos), 0x40, 0x7E)) ++pos;     // the final byte
      return pos;
    case Sequence::Escape:
      while (pos < s.size() && in(at(pos), 0x20, 0x2F)) ++pos;
      if (pos < s.size() && in(at(pos), 0x30, 0x7E)) ++pos;
      return pos;
    case Sequence::String:
      while (pos < s.size()) {
        std::size_t len = 0;
        const char32_t c = code_point_at(s, pos, &len);
        // Not consumed, so the main loop copies the line feed.
        if (c == '\n') return pos;
        if (c == kBel || c == kC1St) return pos + len;
        if (c == kEsc) return pos + 1 < s.size() && s[pos + 1] == '\\' ? pos + 2 : pos;
        pos += len;
      }
      return pos;
  }
  return pos;
}

}  // namespace

std::string without_terminal_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t len = 0;
    const char32_t c = code_point_at(s, pos, &len);
    if (!is_control(c) || c == '\t' || c == '\n') {
      out.append(s.substr(pos, len));
      pos += len;
      continue;
    }
    pos += len;
    Sequence kind = Sequence::Alone;
    // An ESC at the very end has no byte to inspect and is dropped alone.
    if (c == kEsc && pos < s.size()) {
      const unsigned char b = static_cast<unsigned char>(s[pos]);
      if (b == '[') {
        kind = Sequence::Csi;
        ++pos;
      } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
        kind = Sequence::String;
        ++pos;
      } else if (in(b, 0x20, 0x7E)) {
        // The byte is not consumed here because skip() must class it: in ESC ( B the "(" is an
        // intermediate and "B" the final byte.
        kind = Sequence::Escape;
      }
    } else if (c == kC1Csi) {
      kind = Sequence::Csi;
    } else if (is_c1_string_start(c)) {
      kind = Sequence::String;
    }
    pos = skip(s, pos, kind);
  }
  return out;
}

}  // namespace ov::text
