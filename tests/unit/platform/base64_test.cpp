// Standard Base64: known vectors, round trips over every byte value, and the strict decoder's refusals.
#include "platform/text/base64.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using ov::text::base64_decode;
using ov::text::base64_encode;

TEST(Base64, KnownVectorsBothWays) {
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {std::string("\xff\xfe\x00", 3), "//4A"},
                                                         {std::string("\xfb\xef\xbe", 3), "++++"}};
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().text();
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base64, RoundTripsEveryByteAtEveryTailLength) {
  for (std::size_t len = 0; len <= 258; ++len) {
    std::string bytes(len, '\0');
    for (std::size_t i = 0; i < len; ++i) bytes[i] = static_cast<char>((i * 131 + len) & 0xFF);
    const std::string text = base64_encode(bytes);
    ASSERT_EQ(text.size() % 4, 0u);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded) << len << ": " << decoded.error().text();
    ASSERT_EQ(*decoded, bytes) << len;
  }
}

TEST(Base64, StrictDecoderRefusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      // White space is no symbol, wherever it stands.
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9vYmFy\r\n", "Invalid symbol 13, offset 8."},
      // The URL-safe alphabet is another alphabet.
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"\xc3\xa9Zm9", "Invalid symbol 195, offset 0."},
      // "=" followed by anything but "=".
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"=Zg=", "Invalid symbol 61, offset 0."},
      // One symbol past a whole group carries less than a byte.
      {"Z", "Invalid input length: 1"},
      {"Z===", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      // Padding exactly where the length needs it.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"=", "Invalid padding"},
      {"====", "Invalid padding"},
      // Bits past the data must be zero: "Zh==" and "Zm9=" would otherwise alias "Zg==" and "Zm8=".
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZ/==", "Invalid last symbol 47, offset 5."},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded) << "accepted " << c.text;
    EXPECT_EQ(decoded.error().text(), c.error) << c.text;
  }
}

}  // namespace
