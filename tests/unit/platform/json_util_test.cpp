// Bounded JSON parsing, depth and dumping.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/json_util.hpp"
#include "platform/json/unique_keys.hpp"

namespace {

// Checks the bounded JSON parsers, the depth counters and the dump helpers against hand-written
// texts. Texts of an exact depth are built by alternating arrays and objects around a core: three
// levels give [{"k":[0]}]. Those texts then go both to the raw text scan and to the parser, so the
// two must agree on the limit. The remaining cases feed malformed bytes, raw NULs and broken
// UTF-8.
std::string nested(std::size_t levels, const std::string& inner = "") {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += i % 2 ? "{\"k\":" : "[";
  out += inner.empty() ? "0" : inner;
  for (std::size_t i = levels; i-- > 0;) out += i % 2 ? "}" : "]";
  return out;
}

TEST(JsonUtil, DepthLimit) {
  // Brackets and escaped quotes inside strings are not nesting.
  const std::string tricky = R"("[[{\"[{\\" )";
  struct Case {
    std::string text;
    bool too_deep;
  };
  const Case cases[] = {
      {nested(127), false},
      {nested(128), true},
      {nested(126, "[" + tricky + "]"), false},
      {nested(127, tricky), false},
      {nested(127, "[" + tricky + "]"), true},
      {"[" + std::string(R"("\"]]]]")") + "," + nested(126) + "]", false},
      // Closers do not pay back depth before it was taken.
      {"]]]]" + nested(127), false},
      {std::string(200, '['), true},
      {"\"" + std::string(200, '[') + "\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::json::nesting_exceeds(c.text), c.too_deep) << c.text.substr(0, 40);
    const auto parsed = ov::json::parse_bounded(c.text);
    // Other rows are checked on the scan alone, since the one starting with "]]]]" is not valid
    // JSON. The unclosed run of 200 brackets must report depth, not its syntax error.
    if (c.too_deep) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().text(), "JSON trop profond (128 niveaux ou plus)");
    }
  }
  const auto deep = ov::json::parse_bounded(nested(127, tricky));
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_EQ(ov::json::value_depth(*deep), 127u);
  // The limit itself already counts as too deep: three open brackets against 3 give true, two give
  // false.
  EXPECT_TRUE(ov::json::nesting_exceeds("[[[", 3));
  EXPECT_FALSE(ov::json::nesting_exceeds("[[]]", 3));
}

TEST(JsonUtil, SyntaxErrorsCarryParserText) {
  const auto bad = ov::json::parse_bounded("{\"a\":}");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("parse_error"), std::string::npos) << bad.error().text();
  EXPECT_FALSE(ov::json::parse_bounded(""));
  EXPECT_FALSE(ov::json::parse_bounded("\"\xFF\""));  // the parser refuses invalid UTF-8
}

TEST(JsonUtil, ARawNulByteIsRefusedWhereverItStands) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after a NUL; a plain literal would stop there and leave {"a":1},
  // which is valid. Lines and columns count from 1: seven characters precede the first NUL, hence
  // column 8, and the newline in the second text restarts the column count.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\":1}\0junk"s, "octet NUL dans le texte JSON à la ligne 1, colonne 8"},
      {"{\"a\":\n \"b\0\"}"s, "octet NUL dans le texte JSON à la ligne 2, colonne 4"},
      {"\0"s, "octet NUL dans le texte JSON à la ligne 1, colonne 1"},
  };
  for (const auto& [text, message] : cases) {
    const auto bounded = ov::json::parse_bounded(text);
    const auto ordered = ov::json::parse_bounded_ordered(text);
    const auto unique = ov::json::parse_unique_keys(text);
    ASSERT_FALSE(bounded);
    ASSERT_FALSE(ordered);
    ASSERT_FALSE(unique);
    EXPECT_EQ(bounded.error().text(), message);
    EXPECT_EQ(ordered.error().text(), message);
    EXPECT_EQ(unique.error().text(), message);
  }
  EXPECT_TRUE(ov::json::parse_unique_keys(R"({"a":"\u0000"})"));  // an escaped NUL is text
}

TEST(JsonUtil, ValueDepth) {
  struct Case {
    const char* text;
    std::size_t depth;
  };
  // Scalars count 0 and an empty container 1. The deepest branch decides, not the sum: in the
  // sixth row the array, its object and the inner [2] make 3.
  const Case cases[] = {
      {"1", 0},
      {"\"s\"", 0},
      {"null", 0},
      {"[]", 1},
      {"{}", 1},
      {"[1,{\"a\":[2]},[]]", 3},
      {"[[],[[[]]],[]]", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::json::value_depth(nlohmann::json::parse(c.text)), c.depth) << c.text;
    EXPECT_EQ(ov::json::value_depth(nlohmann::ordered_json::parse(c.text)), c.depth) << c.text;
  }
}

TEST(JsonUtil, DumpReplacesInvalidUtf8) {
  // 0xFF gives one replacement character and the cut four-byte sequence F0 9F 98 gives one more,
  // hence two. The plain json type sorts its keys, so "a" comes out first.
  nlohmann::json value = {{"b", "ok\xC3\xA9"}, {"a", "bad\xFF\xF0\x9F\x98"}};
  EXPECT_EQ(ov::json::dump_compact(value), "{\"a\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD\",\"b\":\"ok\xC3\xA9\"}");
  EXPECT_EQ(ov::json::dump_pretty(value),
            "{\n  \"a\": \"bad\xEF\xBF\xBD\xEF\xBF\xBD\",\n  \"b\": \"ok\xC3\xA9\"\n}");

  // ordered_json keeps insertion order, so "z" stays ahead of "a".
  nlohmann::ordered_json ordered;
  ordered["z"] = "\xC0";
  ordered["a"] = nlohmann::ordered_json::array({1});
  EXPECT_EQ(ov::json::dump_compact(ordered), "{\"z\":\"\xEF\xBF\xBD\",\"a\":[1]}");
  EXPECT_EQ(ov::json::dump_pretty(ordered), "{\n  \"z\": \"\xEF\xBF\xBD\",\n  \"a\": [\n    1\n  ]\n}");
}

}  // namespace
