// Reading a Java runtime's properties: version, major number, architecture, the version-line fallback.
#include <gtest/gtest.h>

#include "fixtures/java/fake_jdk.hpp"
#include "java_runtime/probe_output.hpp"

namespace {

using ov::java_runtime::find_java_property;
using ov::java_runtime::java_architecture_of;
using ov::java_runtime::java_major_of;
using ov::java_runtime::JavaProbeResult;
using ov::java_runtime::parse_java_properties;

TEST(JavaProbeOutput, MajorOfVersion) {
  const struct {
    const char* version;
    std::optional<std::uint32_t> major;
  } cases[] = {
      {"21.0.2", 21u},        {"17.0.2", 17u},     {"1.8.0_392", 8u},  {"1.7.0_80", 8u},
      {"21", 21u},            {"+21.0.1", 21u},    {"21-ea", {}},      {"", {}},
      {"+", {}},              {"-", {}},           {"-21.0", {}},      {"++21", {}},
      {"4294967295.1", 4294967295u},               {"4294967296.1", {}},
      {"21_1", 21u},          {" 21.0", {}},       {"2a.0", {}},       {"0.1", 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(java_major_of(c.version), c.major) << '"' << c.version << '"';
}

TEST(JavaProbeOutput, ArchitectureTable) {
  const struct {
    const char* os_arch;
    std::optional<std::string> arch;
  } cases[] = {
      {"x86_64", "x86_64"}, {"amd64", "x86_64"}, {"x64", "x86_64"},   {"x86", "x86"},   {"i386", "x86"},
      {"i686", "x86"},      {"aarch64", "aarch64"}, {"arm64", "aarch64"}, {"AMD64", {}}, {"ppc64le", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(java_architecture_of(c.os_arch), c.arch) << c.os_arch;
  EXPECT_EQ(parse_java_properties("java.version = 21\n")->architecture, std::nullopt);
  EXPECT_EQ(parse_java_properties("java.version = 21\n  os.arch =  arm64 \r\n")->architecture, "aarch64");
}

TEST(JavaProbeOutput, PropertyLines) {
  // The first exact name wins; a longer name sharing the prefix, a line without "=" and case differences do not.
  const std::string text =
      "Property settings:\n"
      "    java.version.date = 2024-10-15\n"
      "    JAVA.VERSION = 9\n"
      "    java.version\n"
      "    java.version =  21.0.5 \r\n"
      "    java.version = 22\n"
      "    weird = a = b\n";
  EXPECT_EQ(find_java_property(text, "java.version"), "21.0.5");
  EXPECT_EQ(find_java_property(text, "weird"), "a = b");
  EXPECT_EQ(find_java_property(text, "java"), std::nullopt);
  EXPECT_EQ(find_java_property("java.version=\n", "java.version"), "");
}

TEST(JavaProbeOutput, CapturedOpenJdkOutputs) {
  EXPECT_EQ(parse_java_properties(ov::test::openjdk17_probe_output()),
            (JavaProbeResult{"17.0.15", "x86_64", 17u}));
  EXPECT_EQ(parse_java_properties(ov::test::fake21_probe_output()), (JavaProbeResult{"21.0.5", "x86_64", 21u}));
  // Both streams joined with a line feed, standard error first as it arrives.
  EXPECT_EQ(parse_java_properties(ov::test::fake21_probe_output() + "\n")->version, "21.0.5");
}

TEST(JavaProbeOutput, VersionLineFallback) {
  const struct {
    const char* text;
    std::optional<std::string> version;
  } cases[] = {
      {"openjdk version \"21.0.2\" 2024-01-16\n", "21.0.2"},
      {"java version \"1.8.0_392\"\n", "1.8.0_392"},
      {"openjdk version \"21.0.2\n", "21.0.2"},                                // no closing quote: to the end
      {"openjdk version 21\nopenjdk version \"17.0.1\"\n", "17.0.1"},           // a line without quotes is passed over
      {"version \"21\"\n", {}},                                               // needs a space on each side
      {"openjdk  version\t\"21\"\n", {}},
      {"java.version.date = 2024-10-15\n", {}},                               // not the version property
      {"", {}},
  };
  for (const auto& c : cases) {
    const std::optional<JavaProbeResult> r = parse_java_properties(c.text);
    EXPECT_EQ(r ? std::optional<std::string>(r->version) : std::nullopt, c.version) << c.text;
  }
  // The property wins over the line; an empty property is a version without a major.
  EXPECT_EQ(parse_java_properties("openjdk version \"17\"\njava.version = 21\n")->version, "21");
  EXPECT_EQ(parse_java_properties("java.version =\n"), (JavaProbeResult{"", std::nullopt, std::nullopt}));
}

// The version is shown and logged: it loses terminal sequences and control characters, before its major.
TEST(JavaProbeOutput, VersionLosesTerminalSequences) {
  EXPECT_EQ(parse_java_properties("java.version = \x1b[1m21.0.5\x1b]0;t\x07\r\n"),
            (JavaProbeResult{"21.0.5", std::nullopt, 21u}));
  EXPECT_EQ(parse_java_properties("openjdk version \"\x1b[31m17.0.1\x7f\"\n")->version, "17.0.1");
}

}  // namespace
