// The JSON module: the canonical compact form, the reader's faults and positions, the pretty layout, doubles.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>

#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"

namespace {

using ov::json::parse;
using ov::json::write_compact;

// Parses a text and writes it back compactly, turning a failure of either step into text. A case
// that should succeed then shows the fault and its position in the failed comparison.
std::string canonical(std::string_view text) {
  auto v = parse(text);
  if (!v) return "parse error: " + v.error().text();
  auto w = write_compact(*v);
  return w ? *w : "write error: " + w.error().text();
}

TEST(CanonicalForm, SortsCompactsAndWritesNumbersAndStringsInOneLayout) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The number rows mark the limits of each form. 2^64-1 and -2^63 stay integers, and one step
  // beyond either becomes a double. 1e15 is written out while 1e16 keeps its exponent, as 0.00001
  // and 1e-6 do at the small end. "-0" becomes -0.0 because an integer has no negative zero.
  // Values too small for a double become zero instead of failing.
  const Case cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {"{\n  \"b\" : [ 1 , 2 ] ,\n\t\"a\" : { \"d\" : null , \"c\" : true }\r\n}",
       R"({"a":{"c":true,"d":null},"b":[1,2]})"},
      // keys compare as bytes: a prefix first, escapes decoded before sorting, non-ASCII after ASCII
      {R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})"},
      {R"({"a\\":3,"a\"b":1,"a":2})", R"({"a":2,"a\"b":1,"a\\":3})"},
      {R"({"\u00e9":1,"z":2})", "{\"z\":2,\"\xc3\xa9\":1}"},
      // objects inside arrays are sorted too; arrays keep their order
      {R"([{"y":1,"x":[{"q":0,"p":0}]},3,2])", R"([{"x":[{"p":0,"q":0}],"y":1},3,2])"},
      // a key written twice keeps its last value, at every depth
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"([{"k":"first","k":null}])", R"([{"k":null}])"},
      // escapes are decoded; only quote, backslash and control characters are escaped again
      {R"("\u00e9\ud83d\ude00\/\"\\")", "\"\xc3\xa9\xf0\x9f\x98\x80/\\\"\\\\\""},
      {R"("\u007f\u2028\u2029")", "\"\x7f\xe2\x80\xa8\xe2\x80\xa9\""},
      {R"("\u0000\u0001\b\f\n\r\t\u001F\u0020")", R"("\u0000\u0001\b\f\n\r\t\u001f ")"},
      // numbers: integers stay integers, everything else is the shortest round-trip double
      {"[1.0,1e2,-0,-0.0,0,1E+2,0.1,-1.5,123.456,0.001]",
       "[1.0,100.0,-0.0,-0.0,0,100.0,0.1,-1.5,123.456,0.001]"},
      {"[1e15,1e16,1e-5,1e-6,1.5e-7,2.5e+20,123456789012345680000]",
       "[1000000000000000.0,1e16,0.00001,1e-6,1.5e-7,2.5e20,1.2345678901234568e20]"},
      {"[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
       "[18446744073709551615,1.8446744073709552e19,-9223372036854775808,-9.223372036854776e18]"},
      {"[1e-400,-1e-400,5e-324]", "[0.0,-0.0,5e-324]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(canonical(c.in), c.out);
  }
}

// Lines count from 1, and the column is the number of bytes read on the current line. Empty input
// therefore ends at column 0, and one space after a line break at column 1.
TEST(JsonReader, FaultsEndWithTheirLineAndColumn) {
  struct Case {
    std::string in;
    std::string message;
  };
  // The column usually points at the offending byte, but a fault in a finished item is reported at
  // its last byte: 5 for "1e400", and 13 for the second half of a bad surrogate pair. Too large a
  // number is an error, unlike one too small.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]\n\n  ]", "trailing characters at line 3 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[\n-1e999]", "number out of range at line 2 column 6"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "invalid unicode code point at line 1 column 13"},
      {R"("\udc00")", "invalid unicode code point at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"x", "expected value at line 1 column 1"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
      {"[" +
           [] {
             // Mixes both container kinds to show that they share one depth count: one array and
             // 126 objects make 127 levels, and the final bracket is the 128th. Its column is 1 +
             // 126 * 5 + 1 = 632.
             std::string s;
             for (int i = 0; i < 126; ++i) s += R"({"a":)";
             return s;
           }() +
           "[",
       "recursion limit exceeded at line 1 column 632"},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters because the nesting cases run to hundreds.
    SCOPED_TRACE(c.in.substr(0, 40));
    auto v = parse(c.in);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), c.message);
  }
  // 127 levels is the deepest nesting accepted, one less than the refused case above.
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
  EXPECT_TRUE(parse(" \t\r\n{\"a\":[]} \n"));
}

TEST(PrettyWriter, IndentsByTwoSpacesAndKeepsEmptyContainersClosed) {
  // The keys go in as b, a, c and come out sorted, as in the compact form.
  auto v = parse(R"({"b":[],"a":{},"c":[1,{"d":"x\ny"}]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(
      *ov::json::write_pretty(*v),
      "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    {\n      \"d\": \"x\\ny\"\n    }\n  ]\n}");

  // The streaming writer keeps the order of the calls, so "z" stays before "a"; a caller that
  // wants sorted keys has to emit them sorted.
  ov::json::Writer w(ov::json::Writer::Style::Pretty);
  w.begin_object().key("z").string("1").key("a").u64(2).end_object();
  EXPECT_EQ(*w.finish(), "{\n  \"z\": \"1\",\n  \"a\": 2\n}");
  ov::json::Writer bad;
  // JSON has no infinity. The error does not break the chain of calls but is returned by finish(),
  // so that is where a caller has to check.
  bad.begin_array().f64(std::numeric_limits<double>::infinity()).end_array();
  EXPECT_EQ(bad.finish().error().text(), "float is not finite");
}

TEST(Doubles, EveryWrittenDoubleReadsBackAsTheSameDouble) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937_64 rng(20260115);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns, unlike random values in a range, reach the whole span of exponents and
    // both signs. memcpy reads the bits as a double without breaking the aliasing rules.
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Patterns with all exponent bits set are infinities or NaNs, which have no JSON form. That is
    // one in 2048, about 10 of the 20,000.
    if (!std::isfinite(d)) continue;
    const std::string text = ov::json::format_double(d);
    SCOPED_TRACE(text);
    auto back = parse(text);
    ASSERT_TRUE(back) << back.error().text();
    // A whole number such as 100.0 has to keep its point or exponent; written as "100" it would
    // read back as an integer.
    ASSERT_EQ(back->kind(), ov::json::Kind::F64);
    const double got = back->as_f64();
    // Compares bits because == treats 0.0 and -0.0 as equal and would miss a lost sign.
    EXPECT_EQ(std::memcmp(&d, &got, sizeof d), 0);
    // Always a point or an exponent, never a "+" or a leading zero in the exponent.
    EXPECT_NE(text.find_first_of(".e"), std::string::npos);
    EXPECT_EQ(text.find('+'), std::string::npos);
    EXPECT_EQ(text.find("e0"), std::string::npos);
    EXPECT_EQ(text.find("e-0"), std::string::npos);
  }
}

}  // namespace
