// The manifest readers from text and from a value: the record they build, every fault message of both, the
// order in which each finds faults, the array forms, and the performance profile.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/manifest/manifest_fixtures.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/record_reader.hpp"
#include "trust/manifest.hpp"

namespace {

using ov::ModpackManifest;
using ov::PerformanceProfile;
using ov::test::manifest_text;

// The manifest's 19 members in array form, each as JSON text.
std::vector<std::string> array_members() {
  // The positions follow the reader's field order, and the values match the base manifest, so a
  // test can compare the two records directly. Objects and arrays are mixed on purpose: minecraft
  // stays an object while modLoader, java, server, launch and pack are arrays. The last three
  // elements equal the defaults for signature, signatures and requireSignature.
  return {R"("main")",
          R"("ombrel")",
          R"("Ombrel")",
          R"("1.0.0")",
          R"("stable")",
          R"("")",
          R"("https://cdn.ombrel-vale.test/p")",
          R"({"version": "1.21.1", "versionId": "1.21.1"})",
          R"(["neoforge", "21.1", "neoforge-21.1"])",
          R"([21])",
          R"(["play.test", 25565, false])",
          R"([1024, 4096, [], [], "neoforge-21.1"])",
          R"(["Main", 3, true])",
          "[]",
          R"("2026-01-01T00:00:00.000Z")",
          R"("2026-01-02T00:00:00.000Z")",
          "null",
          "[]",
          "false"};
}

// Takes a count from 0 to 20. The first 19 elements are the real members, and the twentieth is the
// surplus string that makes the array one too long.
std::string array_manifest(std::size_t count) {
  std::vector<std::string> members = array_members();
  members.push_back(R"("surplus")");
  std::string out = "[";
  // The separator goes in front of an element, so the first gets none and a count of 0 gives a
  // plain "[]".
  for (std::size_t i = 0; i < count; ++i) out += (i ? ", " : "") + members[i];
  return out + "]";
}

// Reads the document with both readers; the value reader gets what the command layer's parser made of it.
struct Both {
  // Faults found here end in a line and column; those in value carry none, because a parsed value
  // no longer knows its place in the text.
  ov::Result<ModpackManifest> text;
  ov::Result<ModpackManifest> value;
};
Both read_both(const std::string& doc) {
  auto parsed = ov::json::parse(doc);
  // ADD_FAILURE rather than a fatal assertion, which gtest does not allow in a function that
  // returns a value. The value side then gets an "unparsed" error, so the failed parse is never
  // dereferenced.
  if (!parsed) ADD_FAILURE() << "does not parse: " << parsed.error().text();
  return {ov::deserialize_modpack_manifest(doc),
          parsed ? ov::modpack_manifest_from_value(*parsed) : ov::fail("unparsed")};
}

// The member is one more `"key": value` pair added to the base manifest. An empty view leaves the
// base as it is, and a key the base already has becomes a duplicate.
std::string with(std::string_view member) {
  return manifest_text(member);
}
// The base manifest with one member's text replaced.
std::string replaced(std::string_view from, std::string_view to) {
  // The first occurrence is the one replaced, and the sought text must occur in the base. For
  // `"versionId": "1.21.1"` that is the entry in minecraft, as modLoader and launch hold another
  // value.
  std::string doc = manifest_text();
  const auto at = doc.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return doc.replace(at, from.size(), to);
}

TEST(ManifestReaders, ReadTheSameRecordWithDefaultsFromEitherForm) {
  // The base leaves out the optional members, so the checks on description, files, signatures and
  // the rest below test the readers' defaults, not values from the text.
  const Both required_only = read_both(manifest_text());
  ASSERT_TRUE(required_only.text) << required_only.text.error().text();
  ASSERT_TRUE(required_only.value) << required_only.value.error().text();
  const ModpackManifest& m = *required_only.text;
  // Once both readers agree, m serves as the reference record for the reordered and the array
  // documents below.
  EXPECT_EQ(m, *required_only.value);
  EXPECT_EQ(m.id, "main");
  EXPECT_EQ(m.description, "");
  EXPECT_TRUE(m.files.empty());
  EXPECT_FALSE(m.signature);
  EXPECT_TRUE(m.signatures.empty());
  EXPECT_FALSE(m.require_signature);
  EXPECT_EQ(m.server.port, 25565);
  EXPECT_EQ(m.launch.max_memory_mb, 4096u);
  EXPECT_FALSE(m.launch.main_class);

  // Other order, extra members of any shape and depth, a repeated extra key, a known key in other case.
  const std::string reordered =
      R"({"Id": {"deep": [[{"x": 1e999}]]}, "unknown": [1, {"a": null}], "unknown": "again",
       "pack": {"sourceAvailable": true, "expectedModsCount": 3, "label": "Main", "more": {}},
       "updatedAt": "2026-01-02T00:00:00.000Z", "generatedAt": "2026-01-01T00:00:00.000Z",
       "launch": {"versionId": "neoforge-21.1", "maxMemoryMb": 4096, "minMemoryMb": 1024},
       "server": {"dynamic": false, "port": 25565, "host": "play.test"}, "java": {"major": 21},
       "modLoader": {"versionId": "neoforge-21.1", "version": "21.1", "type": "neoforge"},
       "minecraft": {"versionId": "1.21.1", "version": "1.21.1"}, "baseUrl": "https://cdn.ombrel-vale.test/p",
       "channel": "stable", "version": "1.0.0", "name": "Ombrel", "slug": "ombrel", "id": "main"})";
  // Read from text alone. The extra member holds 1e999, which is beyond a double, so the generic
  // parser behind the value reader could not hold it, while the text reader skips the member
  // unread.
  auto text = ov::deserialize_modpack_manifest(reordered);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, m);

  // The array form of the same manifest, 16 to 19 elements.
  for (std::size_t n : {16u, 17u, 18u, 19u}) {
    // With 16 elements the array ends at updatedAt, and signature, signatures and requireSignature
    // take their defaults. Counts 17 to 19 spell out the same values one by one, so the four
    // records must be equal.
    SCOPED_TRACE(n);
    const Both arrays = read_both(array_manifest(n));
    ASSERT_TRUE(arrays.text) << arrays.text.error().text();
    ASSERT_TRUE(arrays.value) << arrays.value.error().text();
    EXPECT_EQ(*arrays.text, m);
    EXPECT_EQ(*arrays.value, m);
  }
}

TEST(ManifestReaders, OptionalMembersTellAbsentNullAndEmptyApart) {
  struct Case {
    std::string member;
    // nullopt stands for no signature. An empty string is a signature that is present but empty,
    // and the readers must not fold the two together.
    std::optional<std::string> signature;
  };
  // Absent and null both give nullopt, "" stays a present empty string, and other text is kept as
  // written.
  for (const Case& c : {Case{"", std::nullopt}, Case{R"("signature": null)", std::nullopt},
                        Case{R"("signature": "")", ""}, Case{R"("signature": "c2ln")", "c2ln"}}) {
    SCOPED_TRACE(c.member);
    const Both got = read_both(with(c.member));
    // Both results are checked before they are dereferenced below.
    ASSERT_TRUE(got.text && got.value);
    EXPECT_EQ(got.text->signature, c.signature);
    EXPECT_EQ(got.value->signature, c.signature);
  }
  // The four entries differ in platforms: absent, null, an empty list, and one name. The last
  // entry is in array form inside an object manifest, so the two forms may be mixed at different
  // depths.
  const Both files = read_both(with(R"("files": [
      {"path": "a", "sha256": "", "size": 18446744073709551615, "url": "u"},
      {"path": "b", "sha256": "", "size": 0, "url": "u", "platforms": null},
      {"path": "c", "sha256": "", "size": 0, "url": "u", "platforms": []},
      ["d", "", 1, "u", ["linux-x64"]]])"));
  ASSERT_TRUE(files.text) << files.text.error().text();
  EXPECT_EQ(*files.text, *files.value);
  const auto& f = files.text->files;
  ASSERT_EQ(f.size(), 4u);
  // This is 2^64 - 1, the largest u64. Passing through a double would round it up to 2^64, so the
  // exact match shows that the integer is kept as one.
  EXPECT_EQ(f[0].size, 18446744073709551615u);
  EXPECT_FALSE(f[0].platforms);
  EXPECT_FALSE(f[1].platforms);
  // An empty list stays a present, empty vector; absent and null above both leave the optional
  // unset.
  EXPECT_EQ(f[2].platforms, std::vector<std::string>{});
  EXPECT_EQ(f[3].platforms, std::vector<std::string>{"linux-x64"});
}

TEST(ManifestReaders, ReportEachFaultWithTheSameMessage) {
  struct Case {
    std::string doc;
    std::string message;                       // both readers; the text reader adds the position
    std::optional<std::string> value_message;  // when the value reader says otherwise ("" = it reads)
  };
  // 2^64, one more than a u64 holds. The text reader still sees the digits and reports an integer
  // out of range; the generic parser has already made it a double, so the value reader reports a
  // floating point number.
  const std::string u64_limit_plus_one =
      R"("files": [{"path": "a", "sha256": "", "size": 18446744073709551616, "url": "u"}])";
  // In the array rows the length named is the position of the first required member that is
  // missing, not always the element count. Thirteen elements leave out position 13, files, which
  // has a default, so the fault is at 14, generatedAt. Five skip description at 5 and stop at 6,
  // baseUrl. Fifteen stop at 15, updatedAt, at once. With twenty, the text reader has its 19
  // members and finds more text where the bracket should close, while the value reader can compare
  // the whole length.
  const std::vector<Case> cases = {
      {"{}", "missing field `id`"},
      {R"({"id": "x", "name": "n"})", "missing field `slug`"},
      {replaced(R"("versionId": "1.21.1")", R"("versionid": "1.21.1")"), "missing field `versionId`"},
      // known keys given twice: the text reader refuses them, the value reader saw the last one only
      {with(R"("version": "2.0.0")"), "duplicate field `version`", ""},
      {replaced(R"("versionId": "1.21.1")", R"("versionId": "1.21.1", "versionId": null)"),
       "duplicate field `versionId`", "invalid type: null, expected a string"},
      // numbers
      {replaced("25565", "65536"), "invalid value: integer `65536`, expected u16"},
      {replaced("25565", "-1"), "invalid value: integer `-1`, expected u16"},
      {replaced("25565", "25565.0"), "invalid type: floating point `25565.0`, expected u16"},
      {replaced("25565", "1e3"), "invalid type: floating point `1000.0`, expected u16"},
      {replaced("25565", R"("25565")"), R"(invalid type: string "25565", expected u16)"},
      {replaced(R"("major": 21)", R"("major": -0)"), "invalid type: floating point `-0.0`, expected u32"},
      {replaced(R"("major": 21)", R"("major": 4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {with(u64_limit_plus_one), "invalid value: integer `18446744073709551616`, expected u64",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      // wrong types, null for default members included
      {with(R"("description": null)"), "invalid type: null, expected a string"},
      {with(R"("files": null)"), "invalid type: null, expected a sequence"},
      {with(R"("files": {})"), "invalid type: map, expected a sequence"},
      {with(R"("requireSignature": "a\"b\n")"), R"(invalid type: string "a\"b\n", expected a boolean)"},
      {with(R"("signatures": [{"keyId": 1}])"), "invalid type: integer `1`, expected a string"},
      {with(R"("files": [5])"), "invalid type: integer `5`, expected struct ManifestFile"},
      {with(R"("files": [{"path": "a", "sha256": "", "size": 1, "url": "u", "platforms": [true]}])"),
       "invalid type: boolean `true`, expected a string"},
      {replaced(R"("java": {"major": 21})", R"("java": "21")"),
       R"(invalid type: string "21", expected struct JavaInfo)"},
      {R"("manifest")", R"(invalid type: string "manifest", expected struct ModpackManifest)"},
      {"3.5", "invalid type: floating point `3.5`, expected struct ModpackManifest"},
      // faults are found in document order from text, in key order from a value
      {R"({"version": 1, "id": true})", "invalid type: integer `1`, expected a string",
       "invalid type: boolean `true`, expected a string"},
      // array forms: a short array names the required position, a long one differs between the readers
      {array_manifest(15), "invalid length 15, expected struct ModpackManifest with 19 elements"},
      {array_manifest(13), "invalid length 14, expected struct ModpackManifest with 19 elements"},
      {array_manifest(5), "invalid length 6, expected struct ModpackManifest with 19 elements"},
      {"[]", "invalid length 0, expected struct ModpackManifest with 19 elements"},
      {array_manifest(20), "trailing characters", "invalid length 20, expected fewer elements in array"},
      {replaced(R"({"version": "1.21.1", "versionId": "1.21.1"})", R"(["1.21.1"])"),
       "invalid length 1, expected struct MinecraftInfo with 2 elements"},
      {replaced(R"({"major": 21})", "[]"), "invalid length 0, expected struct JavaInfo with 1 element"},
      {with(R"("signatures": [[], ["k"], ["k", "s"]])"), "", ""},
      {with(R"("signatures": [["k", "s", "x"]])"), "trailing characters",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    // Cut to 160 characters so that a failing row does not print a whole manifest.
    SCOPED_TRACE(c.doc.substr(0, 160));
    const Both got = read_both(c.doc);
    // An empty message means that the text reader must accept the document, as in the row with
    // short signatures entries, whose members have defaults.
    if (c.message.empty()) {
      EXPECT_TRUE(got.text) << got.text.error().text();
    } else {
      ASSERT_FALSE(got.text);
      // rfind from position 0 is a prefix test. The position after " at line " is left open here,
      // and TextFaultsCarryTheirPosition pins exact ones.
      EXPECT_EQ(got.text.error().text().rfind(c.message + " at line ", 0), 0u) << got.text.error().text();
    }
    // An unset value_message falls back to the shared message, but a set empty one does not. For
    // the repeated version key the text reader must therefore fail while the value reader must
    // succeed.
    const std::string want_value = c.value_message.value_or(c.message);
    if (want_value.empty()) {
      EXPECT_TRUE(got.value) << got.value.error().text();
    } else {
      ASSERT_FALSE(got.value);
      // Compared whole, which also proves that no position is appended on this side.
      EXPECT_EQ(got.value.error().text(), want_value);
    }
  }
}

TEST(ManifestReaders, TextFaultsCarryTheirPosition) {
  struct Case {
    std::string doc;
    std::string message;
  };
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id": true})", "invalid type: boolean `true`, expected a string at line 1 column 11"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","id":null})", "duplicate field `id` at line 1 column 14"},
      {"{\n  \"id\": [\n", "invalid type: sequence, expected a string at line 2 column 9"},
      {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"[\n]", "invalid length 0, expected struct ModpackManifest with 19 elements at line 2 column 1"},
      {manifest_text() + " x", "trailing characters at line 9 column 86"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"x": )" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 133"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc.substr(0, 60));
    // The text reader is called directly, since several of these documents are not valid JSON and
    // read_both would record a failure for them.
    auto got = ov::deserialize_modpack_manifest(c.doc);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.message);
  }
  // 127 levels in all are read, 126 of them inside an extra member.
  EXPECT_TRUE(
      ov::deserialize_modpack_manifest(with(R"("x": )" + std::string(126, '[') + std::string(126, ']'))));
}

// A request record holding the profile as its default member, as the sync and launch requests do.
struct ProfileRequest {
  std::string name;
  // This initializer is the value a request keeps when the member is left out, as the Default
  // presence in the field table allows.
  PerformanceProfile profile = PerformanceProfile::Standard;
};
// Ties JSON names to members, and the two may differ: performanceProfile fills profile. A missing
// name is a fault, a missing performanceProfile is not.
constexpr ov::json::Field<ProfileRequest> kProfileRequestFields[] = {
    ov::json::field<&ProfileRequest::name>("name", ov::json::Presence::Required),
    ov::json::field<&ProfileRequest::profile>("performanceProfile", ov::json::Presence::Default),
};
constexpr ov::json::RecordSpec<ProfileRequest> kProfileRequestSpec{"ProfileRequest", kProfileRequestFields};
// The read_value calls below pass just the type. The type_identity parameter makes
// argument-dependent lookup search this unnamed namespace, where ProfileRequest lives. No test
// names the function, hence maybe_unused.
[[maybe_unused]] const ov::json::RecordSpec<ProfileRequest>& record_spec(std::type_identity<ProfileRequest>) {
  return kProfileRequestSpec;
}

TEST(PerformanceProfiles, ReadFromStringsAndSingleMemberObjects) {
  struct Case {
    std::string doc;
    // Holds either the profile to expect or, through fail, the message that both readers must
    // give.
    ov::Result<PerformanceProfile> want;
  };
  const std::string names = "expected `standard` or `lowEnd`";
  // A profile is a name, or an object whose single key is the name and whose value is null. Names
  // match by exact case, so "Standard" is unknown. Objects with no key or two keys get the same
  // message, even when both keys are valid names.
  const std::vector<Case> cases = {
      {R"("standard")", PerformanceProfile::Standard},
      {R"("lowEnd")", PerformanceProfile::LowEnd},
      {R"({"lowEnd": null})", PerformanceProfile::LowEnd},
      {R"("Standard")", ov::fail("unknown variant `Standard`, " + names)},
      {R"({"low": null})", ov::fail("unknown variant `low`, " + names)},
      {"{}", ov::fail("invalid value: map, expected map with a single key")},
      {R"({"lowEnd": null, "standard": null})",
       ov::fail("invalid value: map, expected map with a single key")},
      {R"({"lowEnd": 1})", ov::fail("invalid type: integer `1`, expected unit")},
      {"1", ov::fail("invalid type: integer `1`, expected string or map")},
      {"null", ov::fail("invalid type: null, expected string or map")},
      {"[]", ov::fail("invalid type: sequence, expected string or map")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // The parse result is dereferenced unchecked, so a row added here must be valid JSON.
    auto from_value = ov::deserialize_performance_profile(*ov::json::parse(c.doc));
    auto from_text = ov::json::read_text<PerformanceProfile>(c.doc);
    if (c.want) {
      ASSERT_TRUE(from_value && from_text);
      EXPECT_EQ(*from_value, *c.want);
      EXPECT_EQ(*from_text, *c.want);
    } else {
      ASSERT_FALSE(from_value || from_text);
      EXPECT_EQ(from_value.error().text(), c.want.error().text());
      // The text reader gives the same message followed by the position, so the value reader's
      // wording is tested as a prefix.
      EXPECT_EQ(from_text.error().text().rfind(c.want.error().text() + " at line ", 0), 0u)
          << from_text.error().text();
    }
  }

  // Leaving the member out is accepted and gives Standard.
  auto left_out = ov::json::read_value<ProfileRequest>(*ov::json::parse(R"({"name": "n"})"));
  ASSERT_TRUE(left_out);
  EXPECT_EQ(left_out->profile, PerformanceProfile::Standard);
  auto low = ov::json::read_value<ProfileRequest>(
      *ov::json::parse(R"({"name": "n", "performanceProfile": "lowEnd"})"));
  ASSERT_TRUE(low);
  EXPECT_EQ(low->profile, PerformanceProfile::LowEnd);
  // A default replaces an absent member, not a null one: null reaches the profile reader and is
  // refused like any other wrong type.
  auto null =
      ov::json::read_value<ProfileRequest>(*ov::json::parse(R"({"name": "n", "performanceProfile": null})"));
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().text(), "invalid type: null, expected string or map");
}

TEST(ManifestJson, WritesTheMembersInDeclarationOrder) {
  // The signatures entry has no keyId, so the written form also shows that a defaulted member is
  // written out, as an empty string.
  auto m = ov::deserialize_modpack_manifest(with(
      R"("files": [{"path": "a", "sha256": "s", "size": 1, "url": "u"}], "signatures": [{"sig": "x"}])"));
  ASSERT_TRUE(m);
  const std::string written = ov::modpack_manifest_to_json(*m).dump();
  // Comparing a prefix pins the order of the leading members and the spacing-free form; the cut
  // falls inside baseUrl.
  EXPECT_EQ(
      written.substr(0, 120),
      R"({"id":"main","slug":"ombrel","name":"Ombrel","version":"1.0.0","channel":"stable","description":"","baseUrl":"https://cd)");
  // An unset mainClass is written as null, unlike the top-level signature, which is dropped when
  // unset.
  EXPECT_NE(
      written.find(
          R"("launch":{"minMemoryMb":1024,"maxMemoryMb":4096,"jvmArgs":[],"gameArgs":[],"versionId":"neoforge-21.1","mainClass":null})"),
      std::string::npos);
  // The search text runs on into generatedAt, which fixes the order of the two members as well as
  // the content of files.
  EXPECT_NE(written.find(
                R"("files":[{"path":"a","sha256":"s","size":1,"url":"u","platforms":null}],"generatedAt")"),
            std::string::npos);
  // No signature: the member is left out.
  EXPECT_NE(
      written.find(
          R"("updatedAt":"2026-01-02T00:00:00.000Z","signatures":[{"keyId":"","sig":"x"}],"requireSignature":false})"),
      std::string::npos);
  // What is written reads back to the same record.
  EXPECT_EQ(*ov::deserialize_modpack_manifest(written), *m);
}

}  // namespace
