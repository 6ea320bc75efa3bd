// Lossy UTF-8, Unicode trimming, ASCII case and hex.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text/ascii.hpp"
#include "platform/text/hex.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace {

using namespace std::string_literals;
using ov::text::from_hex;
using ov::text::is_valid_utf8;
using ov::text::to_hex_lower;
using ov::text::to_lossy_utf8;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  std::string in;
  std::string out;
};

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  const LossyCase cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"sixteen ascii by\xC3\xA9tes and more", "sixteen ascii by\xC3\xA9tes and more"},
      {"sixteen ascii by\x80 and more", "sixteen ascii by" + R + " and more"},
      {"a\0b"s, "a\0b"s},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF is the last code point
      {"\xF0\x9F\x98", R},                       // truncated at the end: one subpart
      {"\xF0\x9F\x98x", R + "x"},
      {"\xC2", R},
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},  // the byte that breaks a sequence starts the next
      {"\xC0\x80", R + R},                           // overlong NUL: C0 is never a lead
      {"\xC1\xBF", R + R},
      {"\xE0\x80\x80", R + R + R},  // overlong three-byte form
      {"\xF0\x80\x80\x80", R + R + R + R},
      {"\xED\xA0\x80", R + R + R},          // surrogate D800
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},     // U+D7FF, just below the surrogates
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF5\x80", R + R},
      {"\xFF\xFE", R + R},
      {"\x80\xBF", R + R},  // lone continuation bytes
      // The Unicode standard's worked example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lossy_utf8(c.in), c.out) << testing::PrintToString(c.in);
    // None of the inputs holds U+FFFD itself, so valid means unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

struct TrimCase {
  std::string in;
  std::string both;
  std::string start;
  std::string end;
};

TEST(Trim, UnicodeWhiteSpaceOnly) {
  const TrimCase cases[] = {
      {"", "", "", ""},
      {" \t\n\x0B\x0C\r x y \r\n", "x y", "x y \r\n", " \t\n\x0B\x0C\r x y"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xC2\xA0x"},  // U+00A0, U+3000
      {"\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "x",
       "x\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8Ax"},
      // Not White_Space: U+200B, U+FEFF and the ASCII separators 1C..1F.
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"\x1Fx\x1C", "\x1Fx\x1C", "\x1Fx\x1C", "\x1Fx\x1C"},
      {" \xC2\xA0 ", "", "", ""},
      // Invalid bytes stop the trim.
      {"  \xFFx\xFF  ", "\xFFx\xFF", "\xFFx\xFF  ", "  \xFFx\xFF"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},      // NBSP's second byte alone
      {"x \xC2", "x \xC2", "x \xC2", "x \xC2"},                  // NBSP cut short
      {"\x80\xE3\x80\x80", "\x80", "\x80\xE3\x80\x80", "\x80"},  // a valid space after a stray byte
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80", "\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::text::trim(c.in), c.both) << testing::PrintToString(c.in);
    EXPECT_EQ(ov::text::trim_start(c.in), c.start) << testing::PrintToString(c.in);
    EXPECT_EQ(ov::text::trim_end(c.in), c.end) << testing::PrintToString(c.in);
  }
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ov::text::ascii_lower("AZaz@[`{09 -"), "azaz@[`{09 -");
  // UTF-8 and Latin-1 bytes stay as they are: "É" and a lone 0xC9 are not "é"
  EXPECT_EQ(ov::text::ascii_lower("\xC3\x89T\xC9"s), "\xC3\x89t\xC9"s);
  EXPECT_EQ(ov::text::ascii_lower("a\0B"s), "a\0b"s);

  struct Case {
    std::string_view a, b;
    bool equal;
  };
  for (const Case& c : std::initializer_list<Case>{{"Content-Length", "content-length", true},
                                                   {"", "", true},
                                                   {"abc", "ab", false},
                                                   {"ab", "abc", false},
                                                   {"@", "`", false},
                                                   {"[", "{", false},
                                                   {"\xC3\x89", "\xC3\xA9", false}}) {
    EXPECT_EQ(ov::text::equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ov::text::equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Hex, EncodesLowerAndDecodesBothCases) {
  EXPECT_EQ(to_hex_lower(""), "");
  EXPECT_EQ(to_hex_lower("\x00\x0F\xA5\xFF"s), "000fa5ff");
  const unsigned char raw[] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(to_hex_lower(raw, sizeof raw), "deadbeef");

  EXPECT_EQ(from_hex(""), ""s);
  EXPECT_EQ(from_hex("000fa5ff"), "\x00\x0F\xA5\xFF"s);
  EXPECT_EQ(from_hex("DeAdBeEf"), "\xDE\xAD\xBE\xEF"s);
  EXPECT_EQ(from_hex("0123456789abcdefABCDEF"), "\x01\x23\x45\x67\x89\xab\xcd\xef\xAB\xCD\xEF"s);
  // the neighbours of each digit range
  for (const char* bad : {"abc", "0", "0g", "g0", " 0", "0x00", "\xC3\xA9", "0/", ":0", "@0", "0G", "`0"}) {
    EXPECT_EQ(from_hex(bad), std::nullopt) << bad;
  }
}

}  // namespace
