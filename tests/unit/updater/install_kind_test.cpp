// Install kinds from probes, the AppImage magic, and the install marker's text.
#include <gtest/gtest.h>

#include "test_support/fake_program.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/install.hpp"

namespace ov {
namespace {

// Follows an installation from probe to behaviour: a table of probes goes through
// classify_install_kind, and the kind that comes back is turned into a type name, a platform value
// and an update mode. The other two tests feed file bytes to is_appimage_type2 and marker text to
// the metadata writer and reader. The tests share no state, so they can run in any order.
TEST(InstallKind, ClassificationTable) {
  struct Case {
    const char* exe;
    std::optional<const char*> appimage;
    bool type2, dpkg, rpm;
    const char* type;
    const char* platform;
  };
  // Row order shows the precedence. A type 2 AppImage wins even with dpkg and rpm both true, while
  // an AppImage path without the type 2 flag is ignored and the second row falls through to deb.
  // With both package databases claiming the file, deb beats rpm. Folders match by whole
  // components, so /usr/binx/launcher is not under /usr/bin and stays portable despite both flags.
  const Case cases[] = {
      {"/home/p/Apps/launcher", "/home/p/Apps/L.AppImage", true, true, true, "appimage", "linux-x64"},
      {"/usr/bin/ombrel-vale-launcher", "/home/p/old.AppImage", false, true, false, "deb", "linux-deb"},
      {"/opt/ombrel/launcher", std::nullopt, false, true, true, "deb", "linux-deb"},
      {"/usr/local/bin/launcher", std::nullopt, false, false, true, "rpm", "linux-rpm"},
      {"/opt/ombrel/launcher", std::nullopt, false, false, false, "portable", "linux-x64"},
      {"/usr/bin", std::nullopt, false, true, false, "deb", "linux-deb"},
      {"//usr/./bin//launcher", std::nullopt, false, true, false, "deb", "linux-deb"},
      {"/usr/binx/launcher", std::nullopt, false, true, true, "portable", "linux-x64"},
      {"/usr/binaries/launcher", std::nullopt, false, true, true, "portable", "linux-x64"},
      {"/home/p/.local/bin/launcher", std::nullopt, false, true, true, "portable", "linux-x64"},
      {"", std::nullopt, false, true, true, "portable", "linux-x64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    InstallProbe probe{c.exe, std::nullopt, c.type2, c.dpkg, c.rpm};
    if (c.appimage) probe.appimage = *c.appimage;
    const InstallKind kind = classify_install_kind(probe);
    EXPECT_EQ(kind_type_name(kind), c.type);
    EXPECT_EQ(kind_platform_value(kind), c.platform);
  }
  const UpdateMode appimage = kind_update_mode(AppImageInstall{"/a/L.AppImage"});
  // std::get throws on the wrong alternative, so this assertion ends the test before the next line
  // could.
  ASSERT_TRUE(std::holds_alternative<AutomaticUpdate>(appimage));
  EXPECT_EQ(std::get<AutomaticUpdate>(appimage).appimage, "/a/L.AppImage");
  EXPECT_EQ(std::get<PackageHandoff>(kind_update_mode(RpmInstall{})).kind, PackageKind::Rpm);
  EXPECT_EQ(std::get<PackageHandoff>(kind_update_mode(DebInstall{})).kind, PackageKind::Deb);
  EXPECT_TRUE(std::holds_alternative<ManualUpdate>(kind_update_mode(PortableInstall{})));
}

TEST(InstallKind, AppImageType2Magic) {
  test::TempDir tmp;
  // The explicit length keeps the trailing NUL, which a plain C string constructor would drop. The
  // literal is split after \x7F because E and F are hex digits and would be read into the escape.
  const std::string elf(
      "\x7F"
      "ELF\x02\x01\x01\x00",
      8);
  // Eight header bytes plus AI and \x02 make 11, the shortest accepted file. The last row has the
  // right bytes 8 to 10 but fails on the ELF magic.
  const std::pair<std::string, bool> files[] = {
      {elf + "AI\x02", true},
      {elf + "AI\x02 and the rest of the image", true},
      {elf + "AI\x01", false},  // type 1
      {elf + "AI", false},      // 10 bytes
      {std::string("\x7F"
                   "ELX\x02\x01\x01\x00"
                   "AI\x02",
                   11),
       false},
  };
  for (const auto& [bytes, type2] : files) {
    test::write_text(tmp.path() / "L.AppImage", bytes);
    EXPECT_EQ(is_appimage_type2(tmp.path() / "L.AppImage"), type2);
  }
  // A folder or a missing file answers false instead of raising an error.
  EXPECT_FALSE(is_appimage_type2(tmp.path()));
  EXPECT_FALSE(is_appimage_type2(tmp.path() / "missing"));
}

TEST(InstallMarker, TextLayoutAndReader) {
  const InstallMetadata metadata{"deb", "2026-03-01T08:15:30.123456789+00:00", "2.0.31"};
  // The whole text is compared, so member order, the two-space indent and the absence of a final
  // line break are fixed.
  EXPECT_EQ(install_metadata_text(metadata),
            "{\n  \"install_type\": \"deb\",\n  \"install_date\": \"2026-03-01T08:15:30.123456789+00:00\",\n"
            "  \"version\": \"2.0.31\"\n}");
  auto back = parse_install_metadata(install_metadata_text(metadata));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->install_date, metadata.install_date);

  // The array form assigns by position: type, date, version. White space around it is accepted.
  auto array = parse_install_metadata(" [\"rpm\", \"d\", \"1.0\"]\n");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->install_type, "rpm");
  EXPECT_EQ(array->install_date, "d");
  auto extra =
      parse_install_metadata(R"({"version":"1","other":{"a":1},"install_date":"d","install_type":"x"})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->install_date, "d");

  // Arrays must have exactly three members, so two and four both fail, and a repeated key is
  // refused even when both values agree.
  const char* bad[] = {
      R"({"install_type":"deb","install_date":"d"})",              // version missing
      R"({"install_type":"deb","install_date":"d","version":2})",  // not a string
      R"({"install_type":"deb","install_date":"d","version":"1","version":"1"})",
      R"(["deb","d"])",
      R"(["deb","d","1","x"])",
      R"({"install_type":"deb","install_date":"d","version":"1"} x)",
      R"("deb")",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_install_metadata(text)) << text;
}

}  // namespace
}  // namespace ov
