// The local install record: its exact written form, the reading rules, the two indexes and links.
#include "sync/local_install_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using ov::LocalInstallManifest;
using ov::ManifestFile;
using ov::PerformanceProfile;

// Both access and modification times get whole seconds with zero nanoseconds, so the golden text
// can name the exact value. The ASSERT inside this void helper leaves only the helper: the calling
// test is marked failed but goes on.
void set_mtime(const stdfs::path& p, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// The url is built from `f.path`, not `path`, because `path` has been moved from by then. It never
// shows up in the golden record, which carries path, digest, size, time and version only.
ManifestFile file(std::string path, std::string sha256, std::uint64_t size) {
  ManifestFile f;
  f.path = std::move(path);
  f.sha256 = std::move(sha256);
  f.size = size;
  f.url = "https://example.invalid/" + f.path;
  return f;
}

// Only the id and version are set, the two values that the written record repeats; the remaining
// members keep their defaults.
ov::ModpackManifest manifest(std::string id, std::string version) {
  ov::ModpackManifest m;
  m.id = std::move(id);
  m.version = std::move(version);
  return m;
}

// The file's bytes with its `updatedAt` value, checked for its form, replaced by "<T>".
std::string with_fixed_time(std::string bytes) {
  // The fraction may be absent or have exactly 3, 6 or 9 digits, and the offset must be written
  // `+00:00`, not `Z`. The newline and unindented brace after it tie the stamp to the end of the
  // record, so `updatedAt` has to stay the last key.
  static const std::regex stamp(
      R"re("updatedAt": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00"\n\}$)re");
  EXPECT_TRUE(std::regex_search(bytes, stamp)) << bytes;
  // This pattern takes any value, since the form was checked just above; a badly formed stamp is
  // reported there and doesn't also spoil the golden comparison.
  return std::regex_replace(bytes, std::regex(R"re("updatedAt": "[^"]*")re"), R"("updatedAt": "<T>")");
}

TEST(LocalInstallManifestWrite, GoldenBytes) {
  ov::test::TempDir dir;
  const stdfs::path root = dir.path();
  ov::test::write_file(root / "a.jar", "aaa");
  set_mtime(root / "a.jar", 1700000000);
  ov::test::write_file(root / "mods" / "b.jar", "b");
  set_mtime(root / "mods" / "b.jar", 1700000001);
  ov::test::write_file(root / "old.txt", "o");
  // A time before the epoch: the record is expected to hold null for it, not -100.
  set_mtime(root / "old.txt", -100);
  ov::test::write_file(root / "données" / "é.txt", "e");
  set_mtime(root / "données" / "é.txt", 42);

  // Each entry covers one writing rule. The backslash in `mods\b.jar` becomes a slash and its
  // blank digest null; `missing.jar` has no file on disk, so its mtime is null while its size 9
  // comes from the manifest; " d2 " keeps its blanks because only a wholly blank digest is
  // dropped.
  const std::vector<ManifestFile> files = {
      file("a.jar", "ABC", 3),         file("mods\\b.jar", " \t ", 1), file("missing.jar", "d1", 9),
      file("old.txt", " d2 ", 1),      file("données/é.txt", "d3", 1),
  };
  const stdfs::path target = root / ".ombrel-manifest.json";
  ASSERT_TRUE(ov::write_local_install_manifest(target, manifest("pack", "1.2.0"), root, files,
                                               PerformanceProfile::LowEnd));
  // Key order, two-space indentation and unescaped UTF-8 are all part of the expected form.
  // `files` and `entries` keep the order of the input, and every entry carries the manifest's
  // version.
  EXPECT_EQ(with_fixed_time(ov::test::read_file(target)), R"({
  "manifestId": "pack",
  "version": "1.2.0",
  "contentProfile": "lowEnd",
  "files": [
    "a.jar",
    "mods/b.jar",
    "missing.jar",
    "old.txt",
    "données/é.txt"
  ],
  "entries": [
    {
      "path": "a.jar",
      "sha256": "ABC",
      "size": 3,
      "mtime": 1700000000,
      "version": "1.2.0"
    },
    {
      "path": "mods/b.jar",
      "sha256": null,
      "size": 1,
      "mtime": 1700000001,
      "version": "1.2.0"
    },
    {
      "path": "missing.jar",
      "sha256": "d1",
      "size": 9,
      "mtime": null,
      "version": "1.2.0"
    },
    {
      "path": "old.txt",
      "sha256": " d2 ",
      "size": 1,
      "mtime": null,
      "version": "1.2.0"
    },
    {
      "path": "données/é.txt",
      "sha256": "d3",
      "size": 1,
      "mtime": 42,
      "version": "1.2.0"
    }
  ],
  "updatedAt": "<T>"
})");

  // Read back and written again, the record keeps its bytes; the index drops the blank digest.
  const std::string bytes = ov::test::read_file(target);
  const auto read = ov::read_local_install_manifest(target);
  ASSERT_TRUE(read) << read.error().text();
  // The comparison includes the real `updatedAt`, so serializing must carry over the stamp it was
  // given and not take a new one.
  EXPECT_EQ(ov::serialize_local_install_manifest(*read), bytes);
  const auto index = ov::index_local_install_entries(root, "pack");
  ASSERT_TRUE(index);
  // Five paths, `missing.jar` among them: the index follows the record, not what lies on disk.
  EXPECT_EQ(index->installed_paths.size(), 5u);
  EXPECT_TRUE(index->installed_paths.contains("mods/b.jar"));
  EXPECT_EQ(index->recorded_sha256.size(), 4u);
  EXPECT_FALSE(index->recorded_sha256.contains("mods/b.jar"));
  EXPECT_EQ(index->recorded_sha256.at("old.txt"), " d2 ");

  // The second write goes over an existing record. With no files, both lists must shrink to `[]`
  // on one line, and nothing of the five earlier entries may remain.
  ASSERT_TRUE(ov::write_local_install_manifest(target, manifest("pack", "2"), root, {},
                                               PerformanceProfile::Standard));
  EXPECT_EQ(with_fixed_time(ov::test::read_file(target)), R"({
  "manifestId": "pack",
  "version": "2",
  "contentProfile": "standard",
  "files": [],
  "entries": [],
  "updatedAt": "<T>"
})");
}

TEST(LocalInstallManifestRead, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // a part of the reader's text; nullptr when the record reads
  };
  // Kept without braces so that a case can put further keys in front. In the "repeated top key"
  // case the prefix supplies `version` first, which makes the one in here the duplicate.
  // `contentProfile` and `entries` are left out because they are optional.
  const std::string minimal = R"("manifestId":"p","version":"1","files":["a"],"updatedAt":"t")";
  // Null is accepted for the optional fields of an entry but not for `contentProfile`, whose names
  // are also case-sensitive. In "first missing" both `manifestId` and `version` are absent, and
  // the error names `manifestId`.
  const Case cases[] = {
      {"defaults", "  {" + minimal + "}\n", nullptr},
      {"lowEnd", R"({"contentProfile":"lowEnd",)" + minimal + "}", nullptr},
      {"unknown keys", R"({"x":{"y":[1]},"entries":[{"path":"a","z":null}],)" + minimal + "}", nullptr},
      {"only path", R"({"entries":[{"path":"a"}],)" + minimal + "}", nullptr},
      {"nulls", R"({"entries":[{"path":"a","sha256":null,"size":null,"mtime":null,"version":null}],)" + minimal + "}",
       nullptr},
      {"null profile", R"({"contentProfile":null,)" + minimal + "}", "invalid type: null"},
      {"LowEnd", R"({"contentProfile":"LowEnd",)" + minimal + "}", "invalid value"},
      {"map profile", R"({"contentProfile":{"lowEnd":null},)" + minimal + "}", "invalid type: map"},
      {"repeated top key", R"({"version":"2",)" + minimal + "}", "duplicate field `version`"},
      {"repeated entry key", R"({"entries":[{"path":"a","path":"b"}],)" + minimal + "}", "duplicate field `path`"},
      {"trailing text", "{" + minimal + "} x", "trailing"},
      {"negative size", R"({"entries":[{"path":"a","size":-1}],)" + minimal + "}", "invalid value"},
      {"fractional mtime", R"({"entries":[{"path":"a","mtime":1.5}],)" + minimal + "}", "invalid type"},
      {"entry without path", R"({"entries":[{"size":1}],)" + minimal + "}", "missing field `path`"},
      {"entry as array", R"({"entries":[["a"]],)" + minimal + "}", "struct LocalFileEntry"},
      {"record as array", R"(["p","1","standard",[],[],"t"])", "struct LocalInstallManifest"},
      {"first missing", R"({"updatedAt":"t","files":[]})", "missing field `manifestId`"},
      {"missing files", R"({"updatedAt":"t","version":"1","manifestId":"p"})", "missing field `files`"},
      {"missing updatedAt", R"({"files":[],"version":"1","manifestId":"p"})", "missing field `updatedAt`"},
      {"escapes",
       R"({"manifestId":"p","version":"1","files":["a\\b","\u00e9"],)"
       R"("entries":[{"path":"x\ty","sha256":"\u0031","version":"v"}],"updatedAt":"t"})",
       nullptr},
      {"bad escape", R"({"entries":[{"path":"a\q"}],)" + minimal + "}", "invalid escape"},
  };
  for (const Case& c : cases) {
    const auto read = ov::parse_local_install_manifest(c.text);
    if (!c.error) {
      // The streamed message is evaluated only when the expectation fails, so `error()` isn't
      // called on a record that was read.
      EXPECT_TRUE(read) << c.name << ": " << read.error().text();
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().text().find(c.error), std::string::npos) << c.name << ": " << read.error().text();
    }
    // The view reads the same record, or fails with the same text.
    auto view = ov::parse_local_install_manifest_view(c.text);
    // Fatal on purpose: the lines below dereference `view` or ask for its error on the strength of
    // `read` alone.
    ASSERT_EQ(view.has_value(), read.has_value()) << c.name;
    if (!read) {
      EXPECT_EQ(view.error().text(), read.error().text()) << c.name;
      continue;
    }
    // In the "escapes" case the decoded text, such as x, tab, y, doesn't occur in the input, so
    // those views must refer to other storage. Comparing through the moved object checks that they
    // still hold after a move.
    const ov::LocalInstallManifestView moved = std::move(*view);
    EXPECT_EQ(moved.manifest_id, read->manifest_id) << c.name;
    EXPECT_EQ(moved.content_profile, read->content_profile) << c.name;
    EXPECT_EQ(std::vector<std::string>(moved.files.begin(), moved.files.end()), read->files) << c.name;
    // Equal sizes are required before the loop indexes both lists with the same `i`.
    ASSERT_EQ(moved.entries.size(), read->entries.size()) << c.name;
    for (std::size_t i = 0; i < read->entries.size(); ++i) {
      const ov::LocalFileEntryView& e = moved.entries[i];
      // An absent value stays absent instead of becoming an empty string, so the comparison tells
      // the two apart.
      const auto text = [](std::optional<std::string_view> v) {
        return v ? std::optional<std::string>(*v) : std::nullopt;
      };
      EXPECT_EQ((ov::LocalFileEntry{std::string(e.path), text(e.sha256), e.size, e.mtime, text(e.version)}),
                read->entries[i])
          << c.name;
    }
  }
  // The loop only shows that both readers agree; the defaults themselves are pinned here: a
  // missing profile reads as Standard and missing entries as an empty list.
  const auto defaults = ov::parse_local_install_manifest("{" + minimal + "}");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->content_profile, PerformanceProfile::Standard);
  EXPECT_TRUE(defaults->entries.empty());
  const auto only_path = ov::parse_local_install_manifest(R"({"entries":[{"path":"a"}],)" + minimal + "}");
  ASSERT_TRUE(only_path);
  EXPECT_EQ(only_path->entries.at(0), ov::LocalFileEntry{"a"});
}

// The index keeps "no record" (success, empty) apart from "a record that can't be used" (failure).
// The version lookup answers nullopt to both, so a caller can't tell them apart from it.
TEST(LocalInstallManifestRead, VersionAndIndexNoneVersusEmpty) {
  ov::test::TempDir dir;
  const stdfs::path root = dir.path();
  const stdfs::path path = root / ".ombrel-manifest.json";
  // `a\\b` sits in a raw string, so the JSON holds an escaped backslash and the path reads as
  // `a\b`. The path `x` is listed twice with different digests to show which one the index keeps.
  const auto record = [](const char* id, const char* version) {
    return std::string(R"({"manifestId":")") + id + R"(","version":")" + version +
           R"(","files":["a\\b"],"entries":[{"path":"x","sha256":"1"},{"path":"x","sha256":"2"}],"updatedAt":"t"})";
  };

  const auto empty = ov::index_local_install_entries(root, "p");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->installed_paths.empty() && empty->recorded_sha256.empty());
  EXPECT_EQ(ov::load_local_install_manifest(root, "p"), std::nullopt);

  // Something exists at the record's path but can't be read as a file, which must count as a
  // failure and not as a first install. It is removed again so that a file can take its place.
  stdfs::create_directory(path);
  EXPECT_FALSE(ov::index_local_install_entries(root, "p"));
  stdfs::remove(path);

  ov::test::write_file(path, "{not json");
  EXPECT_FALSE(ov::index_local_install_entries(root, "p"));
  EXPECT_EQ(ov::load_local_install_manifest(root, "p"), std::nullopt);

  // Well-formed JSON, but its id differs from the one asked for: the index refuses it.
  ov::test::write_file(path, record("other", "1"));
  EXPECT_FALSE(ov::index_local_install_entries(root, "p"));
  EXPECT_EQ(ov::load_local_install_manifest(root, "p"), std::nullopt);

  ov::test::write_file(path, record("p", " \t"));
  EXPECT_EQ(ov::load_local_install_manifest(root, "p"), std::nullopt);
  ov::test::write_file(path, record("p", " 1.4 "));
  // The version comes back exactly as recorded, blanks included.
  EXPECT_EQ(ov::load_local_install_manifest(root, "p"), " 1.4 ");
  const auto index = ov::index_local_install_entries(root, "p");
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->installed_paths.contains("a/b"));
  // Of the two entries for `x`, the later one wins.
  EXPECT_EQ(index->recorded_sha256.at("x"), "2");

  // A dangling link: no previous install.
  stdfs::remove(path);
  stdfs::create_symlink(root / "nowhere", path);
  const auto dangling = ov::index_local_install_entries(root, "p");
  ASSERT_TRUE(dangling);
  EXPECT_TRUE(dangling->installed_paths.empty());
}

// Reading follows the link to the real record outside the install folder, while writing stops at
// the link.
TEST(LocalInstallManifestRead, LinkedRecordIsReadButNotWritten) {
  ov::test::TempDir dir;
  const stdfs::path root = dir.path() / "install";
  const stdfs::path real = dir.path() / "real.json";
  const std::string text =
      R"({"manifestId":"p","version":"3","files":["a"],"entries":[{"path":"a","sha256":"d"}],"updatedAt":"t"})";
  ov::test::write_file(real, text);
  stdfs::create_directories(root);
  stdfs::create_symlink(real, root / ".ombrel-manifest.json");

  EXPECT_EQ(ov::load_local_install_manifest(root, "p"), "3");
  const auto index = ov::index_local_install_entries(root, "p");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->recorded_sha256.at("a"), "d");
  ASSERT_TRUE(ov::read_local_install_manifest(root / ".ombrel-manifest.json"));

  const auto written = ov::write_local_install_manifest(root / ".ombrel-manifest.json", manifest("p", "4"), root,
                                                        {}, PerformanceProfile::Standard);
  // The write must have failed before `error()` may be asked for its text.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(),
            "Réglage symbolique refusé pour préserver le lien: " + (root / ".ombrel-manifest.json").string());
  // Unchanged bytes, still with version 3, show that the refusal came before anything was written
  // through the link.
  EXPECT_EQ(ov::test::read_file(real), text);
}

}  // namespace
