// Unpacking JDK archives: the reader choice, the stripped top folder, hostile and oversized entries, links,
// modes and times, for tar.gz and zip, asserting that nothing lands outside the staging folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <set>

#include "fixtures/tar_builder.hpp"
#include "java_runtime/archive_extract.hpp"
#include "platform/log/log.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace ov::java_runtime;
using ov::test::TarBuilder;
using ov::test::TarHeader;

// The mask keeps the permission bits along with set-user-id, set-group-id and sticky, and drops
// the file type. A missing entry gives 0, which matches none of the modes the tests expect.
mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every entry below `root`, relative, folders with a trailing "/".
std::set<std::string> tree(const stdfs::path& root) {
  // A set makes the comparison independent of the order in which the file system lists entries.
  std::set<std::string> out;
  if (!stdfs::exists(root)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    std::string rel = stdfs::relative(e.path(), root).string();
    // is_directory() follows links, so a link to a folder has to be excluded or it would be listed
    // as a real folder.
    if (e.is_directory() && !e.is_symlink()) rel += "/";
    out.insert(rel);
  }
  return out;
}

// One archive entry. The name is stored as given, so a test can use backslashes, ".." or an
// absolute path that an ordinary packing tool would clean up.
struct ZipItem {
  std::string name;
  std::string data;
  std::optional<std::uint32_t> unix_mode;  // none: DOS attributes 0, i.e. no mode
  bool dir = false;
};

// Writes the items in order, which matters to tests that expect the first offending entry to be
// named. ASSERT leaves this helper alone, so the calling test goes on after a failure here.
void write_zip(const stdfs::path& path, const std::vector<ZipItem>& items) {
  int err = 0;
  // ZIP_TRUNCATE discards an archive already at this path; tests write jdk.zip several times and
  // must not add to the earlier entries.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const ZipItem& item : items) {
    zip_int64_t index;
    if (item.dir) {
      index = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The last argument 0 leaves the buffer with the caller, and libzip reads it no sooner than
      // zip_close. The items must therefore stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(za, item.data.data(), item.data.size(), 0);
      index = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_RAW);
    }
    ASSERT_GE(index, 0) << item.name << ": " << zip_strerror(za);
    if (item.unix_mode) {
      // Zip keeps the Unix mode in the upper 16 bits of the attributes: 0100700 is 0x81C0 and is
      // stored as 0x81C00000. The type bits are part of it, which is how 0120777 marks a link.
      zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, *item.unix_mode << 16);
    } else {
      // Set explicitly, since otherwise the entry would keep whatever attributes libzip gives to
      // new entries.
      zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_DOS, 0);
    }
  }
  // The archive reaches the disk here, so a failure to write it also shows up here.
  ASSERT_EQ(zip_close(za), 0);
}

// Gives each test an empty staging folder within a scratch folder. Archives go beside the staging
// folder under names starting with "jdk.", so an entry that climbs one level out would appear
// among them and be found by expect_nothing_outside.
class JavaArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixed so that the expected modes do not depend on the user's settings: with 022, 0666
    // becomes 0644 and 0777 becomes 0755. The mask holds for the whole process, hence the restore
    // in TearDown.
    old_umask_ = ::umask(022);
    stage_ = tmp_.path() / "stage";
    stdfs::create_directories(stage_);
  }
  void TearDown() override { ::umask(old_umask_); }
  // Replaces jdk.tar.gz on each call but does not empty the staging folder; a test that extracts
  // more than once has to reset it itself.
  ov::Status extract_tar(const TarBuilder& tar, const ArchiveLimits& limits = {}) {
    ov::test::write_file(tmp_.path() / "jdk.tar.gz", ov::test::gzip_bytes(tar.finish()));
    return extract_java_archive(tmp_.path() / "jdk.tar.gz", stage_, limits);
  }
  // Nothing beside the staging folder and the archives.
  void expect_nothing_outside() {
    // Lists one level, not the whole tree. A new test archive must keep the "jdk." prefix or it is
    // reported as an escaped file.
    for (const auto& e : stdfs::directory_iterator(tmp_.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "stage" || name.rfind("jdk.", 0) == 0) << name;
    }
  }
  ov::test::TempDir tmp_;
  stdfs::path stage_;
  mode_t old_umask_ = 022;
};

TEST(JavaArchiveNames, StripAndJoin) {
  // The part up to the first slash is dropped. A top folder on its own leaves an empty name, a
  // name without a slash is kept whole, and a leading slash counts as an empty first part, so
  // "/etc/x" becomes "etc/x".
  EXPECT_EQ(strip_first_component("jdk-21.0.5+11/bin/java"), "bin/java");
  EXPECT_EQ(strip_first_component("jdk-21.0.5+11/"), "");
  EXPECT_EQ(strip_first_component("README"), "README");
  EXPECT_EQ(strip_first_component("/etc/x"), "etc/x");
  // An absolute name or a ".." component gives no path, even where "a/../b" would stay inside.
  // "..x" is an ordinary name, and "./a//b" is joined without being tidied.
  const struct {
    const char* base;
    const char* rel;
    std::optional<std::string> want;
  } cases[] = {
      {"/s", "bin/java", "/s/bin/java"}, {"/s/", "bin/java", "/s/bin/java"}, {"/s", "./a//b", "/s/./a//b"},
      {"/s", "/etc", {}},                {"/s", "a/../b", {}},               {"/s", "..", {}},
      {"/s", "a/..x", "/s/a/..x"},       {"s", "x", "s/x"},
  };
  for (const auto& c : cases) {
    // Compared as strings, because path equality treats "a//b" and "a/b" as the same and would
    // hide a change of spelling.
    const auto got = safe_archive_join(c.base, c.rel);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.want) << c.base << " " << c.rel;
  }
}

TEST_F(JavaArchive, ReaderChosenByName) {
  const std::string gz = ov::test::gzip_bytes(TarBuilder().file("jdk/README", "r").finish());
  ov::test::write_file(tmp_.path() / "jdk.tgz", gz);
  // The same bytes as jdk.tgz under an upper-case ending: the refusal shows that the name decides,
  // with case, and not the content.
  ov::test::write_file(tmp_.path() / "jdk.TAR.GZ", gz);
  ASSERT_TRUE(extract_java_archive(tmp_.path() / "jdk.tgz", stage_));
  EXPECT_EQ(ov::test::read_file(stage_ / "README"), "r");
  EXPECT_EQ(extract_java_archive(tmp_.path() / "jdk.TAR.GZ", stage_).error().text(),
            "Unknown archive format: jdk.TAR.GZ");
  // "/" has no file name to quote, so the message falls back to the word "archive".
  EXPECT_EQ(extract_java_archive("/", stage_).error().text(), "Unknown archive format: archive");
  // Both readers report a missing file with the same text, so callers see no difference between
  // the formats.
  EXPECT_EQ(extract_java_archive(tmp_.path() / "jdk.missing.tar.gz", stage_).error().text(),
            "Cannot open archive: No such file or directory (os error 2)");
  EXPECT_EQ(extract_java_archive(tmp_.path() / "jdk.missing.zip", stage_).error().text(),
            "Cannot open archive: No such file or directory (os error 2)");
  ov::test::write_file(tmp_.path() / "jdk.bad.zip", "not a zip");
  EXPECT_EQ(extract_java_archive(tmp_.path() / "jdk.bad.zip", stage_).error().text(),
            "Invalid zip archive: Not a zip archive");
}

TEST_F(JavaArchive, TarLayoutModesTimesAndLinks) {
  ov::log::Capture capture;
  // Types '1' and '2' are hard and symbolic links, '3' a character device, '6' a FIFO, '7' a
  // contiguous file and '5' a folder. Links, devices and FIFOs are skipped without failing the
  // archive, a contiguous file is unpacked like a regular one, and the global header creates
  // nothing. "/etc/x" and "../y" lose their first part and so land inside the staging folder.
  TarBuilder tar;
  tar.add({.name = "jdk-21/", .type = '5', .mode = 0755})
      .add({.name = "jdk-21/bin/java", .data = "#!", .mode = 04755, .mtime = 1700000000})
      .add({.name = "jdk-21/lib/ro", .data = "old", .mode = 0444})
      .add({.name = "jdk-21/lib/ro", .data = "new", .mode = 0444})  // a read-only duplicate is replaced
      .add({.name = "README", .data = "readme"})
      .add({.name = "/etc/x", .data = "x"})
      .add({.name = "../y", .data = "y"})
      .add({.name = "jdk-21/legal/link", .type = '2', .link = "../../../etc/passwd"})
      .add({.name = "jdk-21/legal/hard", .type = '1', .link = "jdk-21/README"})
      .add({.name = "jdk-21/dev/fifo", .type = '6'})
      .add({.name = "jdk-21/dev/char", .type = '3'})
      .add({.name = "jdk-21/contig", .type = '7', .data = "c"})
      .pax({{"comment", "global"}}, 'g')
      .add({.name = "jdk-21/\xff.txt", .data = "lossy"});
  ASSERT_TRUE(extract_tar(tar));
  // "legal/" and "dev/" are absent, so a skipped entry does not create its parent folder either.
  // The byte 0xff is not valid UTF-8 and becomes U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(tree(stage_), (std::set<std::string>{"bin/", "bin/java", "lib/", "lib/ro", "README", "etc/", "etc/x",
                                                  "y", "contig", "\xef\xbf\xbd.txt"}));
  EXPECT_EQ(mode_of(stage_ / "bin/java"), 0755);  // the set-user-id bit of a download is dropped
  struct stat st {};
  ASSERT_EQ(::stat((stage_ / "bin/java").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  // The first copy has mode 0444, and opening it for writing would fail for an ordinary user. The
  // later entry therefore has to replace the file rather than overwrite it.
  EXPECT_EQ(ov::test::read_file(stage_ / "lib/ro"), "new");
  EXPECT_EQ(mode_of(stage_ / "lib/ro"), 0444);
  EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Tar entry lien ignoré: Some(\"jdk-21/legal/link\")"));
  EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Tar entry lien ignoré: Some(\"jdk-21/legal/hard\")"));
  EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "jdk-21/dev/fifo"));
  expect_nothing_outside();
}

TEST_F(JavaArchive, TarRefusals) {
  // The name is checked after stripping: "jdk/../../x" leaves "../../x", which is refused. The
  // announced size alone triggers the 268435457-byte refusal, so no data of that length is needed.
  // In the total case 100 + 51 = 151 exceeds 150 although each file is within its own limit.
  const struct {
    const char* name;
    TarBuilder tar;
    ArchiveLimits limits;
    std::string error;
  } cases[] = {
      {"traversal", TarBuilder().file("jdk/../../x", "x"), {}, "Entrée tar suspecte refusée (path traversal): jdk/../../x"},
      {"sparse", TarBuilder().add({.name = "jdk/sparse", .type = 'S', .gnu_magic = true}), {},
       "Tar entry error: tar: GNU sparse entries are not supported"},
      {"real entry limit + 1 from the header alone",
       TarBuilder().add({.name = "jdk/huge", .announced_size = MAX_ARCHIVE_ENTRY_BYTES + 1}), {},
       "Entrée tar trop grande (268435457 > 268435456 octets): jdk/huge"},
      {"entry limit + 1", TarBuilder().file("jdk/big", std::string(101, 'b')), {.entry_bytes = 100},
       "Entrée tar trop grande (101 > 100 octets): jdk/big"},
      {"total limit + 1",
       TarBuilder().file("jdk/a", std::string(100, 'a')).file("jdk/b", std::string(51, 'b')),
       {.entry_bytes = 100, .total_bytes = 150}, "Total tar décompressé > 150 octets (bomb suspecté)"},
      {"a file where a folder must go", TarBuilder().file("jdk/lib", "f").file("jdk/lib/x", "x"), {},
       "Cannot create parent dir: File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    // A refusal does not undo entries already unpacked, such as jdk/a in the total case, so each
    // row starts from an empty folder.
    stdfs::remove_all(stage_);
    stdfs::create_directories(stage_);
    const ov::Status got = extract_tar(c.tar, c.limits);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.error) << c.name;
    expect_nothing_outside();
  }
  // At the limits exactly: passes.
  stdfs::remove_all(stage_);
  // The limits are inclusive: 100 bytes fit an entry limit of 100, and 100 + 50 fit a total of
  // 150.
  stdfs::create_directories(stage_);
  ASSERT_TRUE(extract_tar(TarBuilder().file("jdk/a", std::string(100, 'a')).file("jdk/b", std::string(50, 'b')),
                          {.entry_bytes = 100, .total_bytes = 150}));
  // A corrupt stream ends as an entry error.
  std::string gz = ov::test::gzip_bytes(TarBuilder().file("jdk/a", std::string(4096, 'a')).finish());
  // Damages one byte in the middle, leaving the gzip header intact, so the archive opens and fails
  // during reading.
  gz[gz.size() / 2] ^= 0x55;
  ov::test::write_file(tmp_.path() / "jdk.bad.tar.gz", gz);
  const ov::Status bad = extract_java_archive(tmp_.path() / "jdk.bad.tar.gz", stage_);
  ASSERT_FALSE(bad);
  // Where the damage is noticed depends on the compressed data: while reading the next header or
  // while copying a file. Either prefix is accepted for that reason.
  EXPECT_EQ(bad.error().text().rfind("Tar entry error: ", 0) == 0 ||
                bad.error().text().rfind("Cannot unpack ", 0) == 0,
            true)
      << bad.error().text();
}

TEST_F(JavaArchive, ZipLayoutAndModes) {
  ov::log::Capture capture;
  // Backslashes count as separators, so "jdk\bin\java" becomes "bin/java". An entry without a mode
  // gets execute permission from a "bin/" folder in its path; with a mode, an execute bit such as
  // in 0700 decides. The top folder itself strips to an empty name and creates nothing.
  write_zip(tmp_.path() / "jdk.zip",
            {{.name = "jdk/", .dir = true},
             {.name = "jdk\\bin\\java", .data = "#!"},
             {.name = "jdk/lib/bin/tool", .data = "t"},
             {.name = "jdk/lib/exec", .data = "e", .unix_mode = 0100700},
             {.name = "jdk/lib/data", .data = "d", .unix_mode = 0100600},
             {.name = "jdk/lib/bin/", .unix_mode = 040700, .dir = true},
             {.name = "jdk/legal/link", .data = "../../etc/passwd", .unix_mode = 0120777},
             {.name = "README", .data = "r"}});
  ASSERT_TRUE(extract_java_archive(tmp_.path() / "jdk.zip", stage_));
  // The link is left out altogether: it becomes neither a link nor a file holding its target text,
  // and "legal/" is not created for it.
  EXPECT_EQ(tree(stage_), (std::set<std::string>{"bin/", "bin/java", "lib/", "lib/bin/", "lib/bin/tool",
                                                  "lib/exec", "lib/data", "README"}));
  EXPECT_EQ(mode_of(stage_ / "bin/java"), 0755);  // through "bin/" without a Unix mode
  EXPECT_EQ(mode_of(stage_ / "lib/bin/tool"), 0755);
  EXPECT_EQ(mode_of(stage_ / "lib/exec"), 0755);
  EXPECT_EQ(mode_of(stage_ / "lib/data"), 0644);  // 0666 before the umask; the stored mode is not applied
  EXPECT_EQ(mode_of(stage_ / "lib/bin"), 0755);   // a folder gets no mode change
  EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Zip entry symlink ignorée: jdk/legal/link"));
  expect_nothing_outside();
}

TEST_F(JavaArchive, ZipRefusals) {
  // Zip names are checked before stripping, so "/etc/x" and "../x" are refused here although tar
  // unpacks such names inside the staging folder. A drive prefix such as "C:" is refused on this
  // platform too, and the message quotes the name with its original backslashes.
  for (const char* name : {"/etc/x", "C:/x", "../x", "a\\..\\b", "jdk/../../x"}) {
    stdfs::remove_all(stage_);
    stdfs::create_directories(stage_);
    // A valid entry comes first, so the refusal has to stop an extraction that would otherwise
    // have succeeded.
    write_zip(tmp_.path() / "jdk.zip", {{.name = "jdk/ok", .data = "ok"}, {.name = name, .data = "x"}});
    const ov::Status got = extract_java_archive(tmp_.path() / "jdk.zip", stage_);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().text(), std::string("Entrée zip suspecte refusée (path traversal): ") + name);
    expect_nothing_outside();
  }
  // A NUL inside the stored name: libzip's name would stop at it and `jdk-21/a` would be written.
  stdfs::remove_all(stage_);
  stdfs::create_directories(stage_);
  // libzip takes names as C strings, so a NUL cannot be passed in directly. The byte 01 holds its
  // place and is patched in the finished file, which keeps all lengths and offsets valid.
  const std::string marked = "jdk-21/a\x01/../../z";
  write_zip(tmp_.path() / "jdk.zip", {{.name = "jdk-21/ok", .data = "ok"}, {.name = marked, .data = "x"}});
  std::string bytes = ov::test::read_file(tmp_.path() / "jdk.zip");
  for (std::size_t at = bytes.find(marked); at != std::string::npos; at = bytes.find(marked, at + 1)) {
    // Index 8 is the marker: "jdk-21/" fills 0 to 6 and "a" is at 7. Both copies of the name must
    // change alike, or the two headers would disagree.
    bytes[at + 8] = '\0';  // the local header's copy and the central directory's
  }
  ov::test::write_file(tmp_.path() / "jdk.zip", bytes);
  ov::Status got = extract_java_archive(tmp_.path() / "jdk.zip", stage_);
  ASSERT_FALSE(got);
  // The whole stored name is judged and quoted, with the NUL shown as a backslash and a zero.
  EXPECT_EQ(got.error().text(), "Entrée zip suspecte refusée (path traversal): jdk-21/a\\0/../../z");
  EXPECT_FALSE(stdfs::exists(stage_ / "a"));
  expect_nothing_outside();
  // The central directory is found behind an archive comment too.
  write_zip(tmp_.path() / "jdk.zip", {{.name = "jdk-21/ok", .data = "ok"}});
  // Reopened without ZIP_TRUNCATE, so the entry stays and closing adds the comment to it.
  zip_t* za = zip_open((tmp_.path() / "jdk.zip").c_str(), 0, nullptr);
  ASSERT_NE(za, nullptr);
  const std::string comment = "PK56 a comment holding the end record's signature";
  ASSERT_EQ(zip_set_archive_comment(za, comment.data(), static_cast<zip_uint16_t>(comment.size())), 0);
  ASSERT_EQ(zip_close(za), 0);
  bytes = ov::test::read_file(tmp_.path() / "jdk.zip");
  // The last "PK56" is the one in the comment, which ends the file. Four bytes replace four, so
  // the stored comment length stays right. A search from the end now meets this false signature
  // first and has to go on to the real record.
  bytes.replace(bytes.rfind("PK56"), 4, "PK\x05\x06");  // libzip will not write the signature itself
  ov::test::write_file(tmp_.path() / "jdk.zip", bytes);
  got = extract_java_archive(tmp_.path() / "jdk.zip", stage_);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(ov::test::read_file(stage_ / "ok"), "ok");
  // The count: equal passes, one more is refused before anything is written.
  std::vector<ZipItem> five;
  for (int i = 0; i < 5; ++i) five.push_back({.name = "jdk/f" + std::to_string(i), .data = "x"});
  write_zip(tmp_.path() / "jdk.zip", five);
  stdfs::remove_all(stage_);
  stdfs::create_directories(stage_);
  EXPECT_TRUE(extract_java_archive(tmp_.path() / "jdk.zip", stage_, {.zip_entries = 5}));
  stdfs::remove_all(stage_);
  stdfs::create_directories(stage_);
  // The limit is inclusive: five entries pass with 5 and fail with 4. The count is known from the
  // archive's directory, so the staging folder is still empty afterwards.
  EXPECT_EQ(extract_java_archive(tmp_.path() / "jdk.zip", stage_, {.zip_entries = 4}).error().text(),
            "Archive refusée : 5 entrées (max 4).");
  EXPECT_TRUE(tree(stage_).empty());
  // Sizes: the declared size, then the running total per 8192-byte chunk before it is written.
  write_zip(tmp_.path() / "jdk.zip", {{.name = "jdk/a", .data = std::string(8000, 'a')},
                                      {.name = "jdk/b", .data = std::string(8000, 'b')}});
  // Both limits are met exactly: 8000 bytes for each entry and 8000 + 8000 = 16000 in total.
  EXPECT_TRUE(extract_java_archive(tmp_.path() / "jdk.zip", stage_, {.entry_bytes = 8000, .total_bytes = 16000}));
  // The declared 8000 exceeds 7999 by one, so the first entry is already refused.
  EXPECT_EQ(extract_java_archive(tmp_.path() / "jdk.zip", stage_, {.entry_bytes = 7999}).error().text(),
            "Entrée zip trop grande (8000 > 7999 octets): jdk/a");
  stdfs::remove_all(stage_);
  stdfs::create_directories(stage_);
  // jdk/a brings the total to 8000 and passes; jdk/b would bring it to 16000, above 15999. Each
  // file is shorter than 8192 bytes and so forms a single chunk, which means that b gets no data
  // at all.
  EXPECT_EQ(extract_java_archive(tmp_.path() / "jdk.zip", stage_, {.total_bytes = 15999}).error().text(),
            "Total décompressé dépasse 15999 octets (zip bomb suspecté)");
  EXPECT_EQ(ov::test::read_file(stage_ / "b"), "");  // the chunk past the total was not written
}

}  // namespace
