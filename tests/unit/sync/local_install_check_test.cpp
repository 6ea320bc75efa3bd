// The local install check over one fixture install: the three lists, the shortcut, the record's cases and
// the progress sequence.
#include "sync/local_install_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "files/file_hash.hpp"
#include "platform/log/log.hpp"
#include "platform/text/hex.hpp"
#include "sync/local_install_manifest.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using ov::ManifestFile;
using ov::PerformanceProfile;
using Strings = std::vector<std::string>;

// Gives the digest in lower case, the form that the case test further down departs from on
// purpose.
std::string content_sha256(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return ov::text::to_hex_lower(md, sizeof md);
}

ManifestFile checked_file(std::string path, std::string sha256, std::uint64_t size) {
  ManifestFile f;
  f.path = std::move(path);
  f.sha256 = std::move(sha256);
  f.size = size;
  f.url = f.path;
  return f;
}

// An install whose manifest lists: a good file, a missing one, two files with a blank digest (one present),
// two files with wrong bytes, player-owned paths present and absent, and a file of another platform.
struct Install {
  // Must stay ahead of root, whose initializer calls dir.path(): members are initialized in the
  // order they are declared.
  ov::test::TempDir dir;
  stdfs::path root = dir.path() / "game";
  ov::ModpackManifest manifest;
  // Counts the files hashed by the latest check. It is atomic so that the count stays right if the
  // seam is called from several threads.
  std::atomic<int> hashed{0};
  ov::HashParallelSeams seams;

  Install() {
    manifest.id = "pack";
    manifest.version = "1";
    // The manifest keeps the backslash while the file is written under mods/, and the reports name
    // it with a slash.
    add("mods\\good.jar", "good");
    manifest.files.push_back(checked_file("mods/missing.jar", content_sha256("x"), 1));
    // A digest of spaces counts as blank: the file is present yet cannot be verified, so it is
    // reported corrupted without being hashed.
    add("z-blank.jar", "blank", "  ");
    manifest.files.push_back(checked_file("blank-missing.jar", "", 1));
    // Listed ahead of b-wrong.jar on purpose: the report gives the hashed failures in sorted
    // order, not in this one.
    add("y-wrong.jar", "bytes", content_sha256("other"));
    add("b-wrong.jar", "bytes", content_sha256("other"));
    // Its bytes do not match the digest, yet the path belongs to the player, so it must appear in
    // no list.
    add("config/forge.toml", "player", content_sha256("other"));
    manifest.files.push_back(checked_file("saves/w/level.dat", content_sha256("x"), 1));
    manifest.files.push_back(checked_file("options.txt", content_sha256("x"), 1));
    // The checks run as linux-x64, so this absent file must not be reported missing.
    ManifestFile windows = checked_file("win.dll", content_sha256("x"), 1);
    windows.platforms = Strings{"windows-x64"};
    manifest.files.push_back(windows);
    // Counts the call, then hashes for real, so verdicts still depend on the bytes on disk. The
    // lambda holds this, which ties it to the object it was made in.
    seams.hash_file = [this](const stdfs::path& p, std::atomic<std::uint64_t>* counter) {
      ++hashed;
      return ov::sha256_file_hex(p, counter);
    };
  }

  // Without a digest the entry gets the true one of its bytes and so passes the check. Backslashes
  // are replaced for the file on disk only; the manifest entry keeps the path as given.
  void add(const std::string& path, const std::string& bytes, std::optional<std::string> digest = {}) {
    std::string on_disk = path;
    std::replace(on_disk.begin(), on_disk.end(), '\\', '/');
    ov::test::write_file(root / on_disk, bytes);
    manifest.files.push_back(checked_file(path, digest.value_or(content_sha256(bytes)), bytes.size()));
  }

  ov::Result<ov::VerifyReport> check(bool shortcut, const ov::HashProgress& progress = {}) {
    // Reset here so that a test reads the count of its last check and not a running sum.
    hashed = 0;
    return ov::check_local_install(root, manifest, "linux-x64", PerformanceProfile::Standard, shortcut, progress,
                                   seams);
  }

  // Written by hand with nothing but a list of paths, so a test can claim earlier files that the
  // manifest never had. The id is inserted unescaped and must need no JSON escaping.
  void write_record(std::string id, Strings files) {
    ov::test::write_file(root / ".ombrel-manifest.json",
                         R"({"manifestId":")" + id + R"(","version":"1","files":)" +
                             nlohmann::json(files).dump() + R"(,"updatedAt":"t"})");
  }
};

// Sets access and modification time to a whole second, so a later call can restore exactly the
// same time. A failed assertion here returns from this helper only; the calling test goes on.
void set_check_mtime(const stdfs::path& p, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

TEST(LocalInstallCheck, ReportsMissingCorruptedAndStale) {
  Install install;
  auto report = install.check(true);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_FALSE(report->valid);
  // In manifest order. An absent file with a blank digest counts as missing, not as corrupted.
  EXPECT_EQ(report->missing, (Strings{"mods/missing.jar", "blank-missing.jar"}));
  // The blank digest comes first, then the two hashed failures sorted by path.
  EXPECT_EQ(report->corrupted, (Strings{"z-blank.jar", "b-wrong.jar", "y-wrong.jar"}));
  EXPECT_TRUE(report->stale.empty());
  EXPECT_EQ(install.hashed, 3);  // the good file and the two wrong ones; never the blank digest
  EXPECT_TRUE(std::regex_match(report->checked_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
  EXPECT_EQ(ov::verify_report_to_json(*report).dump(),
            R"({"valid":false,"missing":["mods/missing.jar","blank-missing.jar"],)"
            R"("corrupted":["z-blank.jar","b-wrong.jar","y-wrong.jar"],"stale":[],"checkedAt":")" +
                report->checked_at + "\"}");

  // Stale: listed before, no longer applicable, present, not the player's. An applicable path never is.
  ov::test::write_file(install.root / "old.jar", "o");
  ov::test::write_file(install.root / "config/old.toml", "o");
  install.write_record("another", {"old.jar", "gone.jar", "config/old.toml", "mods/good.jar", "win.dll"});
  report = install.check(true);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->stale, (Strings{"old.jar"}));
  // The record still lists the file, but once it is gone from disk there is nothing left to
  // report.
  stdfs::remove(install.root / "old.jar");
  report = install.check(true);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->stale.empty());
}

TEST(LocalInstallCheck, AbsentFolderReadsNothing) {
  Install install;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // With no folder, the managed files for this platform are all missing, including z-blank.jar,
  // which would be corrupted if it were present. Neither the progress callback nor the hash is
  // called.
  const auto report = ov::check_local_install(install.dir.path() / "none", install.manifest, "linux-x64",
                                              PerformanceProfile::Standard, true,
                                              [&](std::uint64_t a, std::uint64_t b) { calls.emplace_back(a, b); },
                                              install.seams);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->missing, (Strings{"mods/good.jar", "mods/missing.jar", "z-blank.jar", "blank-missing.jar",
                                      "y-wrong.jar", "b-wrong.jar"}));
  EXPECT_TRUE(report->corrupted.empty() && report->stale.empty());
  EXPECT_FALSE(report->valid);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(install.hashed, 0);

  // A manifest that asks for nothing is satisfied even by a folder that does not exist.
  ov::ModpackManifest empty;
  const auto none = ov::check_local_install(install.dir.path() / "none", empty, "linux-x64",
                                            PerformanceProfile::Standard, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->valid);
}

TEST(LocalInstallCheck, ShortcutTrustsUnchangedStatusOfTheSameModpack) {
  Install install;
  // Clears only the manifest; the files written by the constructor stay on disk and no longer
  // count.
  install.manifest.files = {};
  install.add("mods/a.jar", "aaaa");
  install.add("mods/b.jar", "bbbb");
  install.add("mods\\c.jar", "cccc");  // recorded as "mods/c.jar"
  install.manifest.files[1].sha256 = content_sha256("bbbb");
  // The record is written with this digest in upper case and the manifest is put back to lower
  // case afterwards, so the shortcut has to compare digests without regard to case.
  for (char& c : install.manifest.files[0].sha256) c = static_cast<char>(std::toupper(c));  // the record's case
  const stdfs::path a = install.root / "mods/a.jar";
  // Fixed before the record is written, so the recorded time is one that later steps can put back.
  set_check_mtime(a, 1700000000);
  ASSERT_TRUE(ov::write_local_install_manifest(install.root / ".ombrel-manifest.json", install.manifest,
                                               install.root, install.manifest.files, PerformanceProfile::Standard));
  install.manifest.files[0].sha256 = content_sha256("aaaa");  // differs from the record only in case

  auto report = install.check(true);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->valid);
  EXPECT_EQ(install.hashed, 0);

  // Same size and time, other bytes: trusted with the shortcut, found without it.
  ov::test::write_file(a, "AAAA");
  set_check_mtime(a, 1700000000);
  report = install.check(true);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->valid);
  report = install.check(false);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->corrupted, (Strings{"mods/a.jar"}));
  // Without the shortcut all three files are hashed, including the two that did not change.
  EXPECT_EQ(install.hashed, 3);

  // A changed time means hashing.
  set_check_mtime(a, 1700000001);
  report = install.check(true);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->corrupted, (Strings{"mods/a.jar"}));
  // Only the touched file loses its shortcut; the other two still match the record.
  EXPECT_EQ(install.hashed, 1);

  // A record of another modpack gives no shortcut.
  set_check_mtime(a, 1700000000);
  std::string record = ov::test::read_file(install.root / ".ombrel-manifest.json");
  // The six characters are the id with its quotes. The time was restored just above, so the
  // changed id is the only reason left for hashing all three files.
  record.replace(record.find("\"pack\""), 6, "\"next\"");
  ov::test::write_file(install.root / ".ombrel-manifest.json", record);
  report = install.check(true);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->corrupted, (Strings{"mods/a.jar"}));
  EXPECT_EQ(install.hashed, 3);
}

// A record is trusted for a file only while the new manifest keeps both its size and its digest.
TEST(LocalInstallCheck, ARecordDoesNotVouchForAChangedManifestEntry) {
  // The disk holds "aaaa" with its recorded size and time in each row; only the manifest entry
  // moves on. In the last row the manifest says 5 bytes and the disk has 4, yet the digest
  // matches, so the file passes: a size change ends the trust in the record but does not itself
  // condemn the file.
  const struct {
    const char* name;
    std::string next_bytes;  // the new version's file, whose size and digest the manifest now gives
    std::uint64_t next_size;
    bool corrupted;
  } cases[] = {
      {"digest changed, same size", "AAAA", 4, true},
      {"size and digest changed", "aaaaa", 5, true},
      {"size changed, same digest", "aaaa", 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install install;
    install.manifest.files = {};
    install.add("mods/a.jar", "aaaa");
    set_check_mtime(install.root / "mods/a.jar", 1700000000);
    ASSERT_TRUE(ov::write_local_install_manifest(install.root / ".ombrel-manifest.json", install.manifest,
                                                 install.root, install.manifest.files,
                                                 PerformanceProfile::Standard));
    // The id stays the same, so the shortcut is still open to this modpack and only the entry's
    // size or digest can close it.
    install.manifest.version = "2";
    install.manifest.files[0].sha256 = content_sha256(c.next_bytes);
    install.manifest.files[0].size = c.next_size;
    const auto report = install.check(true);
    ASSERT_TRUE(report) << report.error().text();
    // One hash shows that the record was not believed, even where the verdict turns out good.
    EXPECT_EQ(install.hashed, 1);
    EXPECT_TRUE(report->missing.empty());
    EXPECT_EQ(report->corrupted, c.corrupted ? Strings{"mods/a.jar"} : Strings{});
    EXPECT_EQ(report->valid, !c.corrupted);
  }
}

TEST(LocalInstallCheck, ProgressOnTheCallingThread) {
  Install install;
  const auto caller = std::this_thread::get_id();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  bool other_thread = false;
  const auto record = [&](std::uint64_t a, std::uint64_t b) {
    // Once set, the flag stays set, so a single call from another thread is enough to fail the
    // test.
    other_thread |= std::this_thread::get_id() != caller;
    calls.emplace_back(a, b);
  };
  ASSERT_TRUE(install.check(true, record));
  // That is 14 bytes. z-blank.jar is on disk too, but it is never hashed and so adds nothing to
  // the total.
  const std::uint64_t total = 4 + 5 + 5;  // good, y-wrong, b-wrong as they are on disk
  // Only the opening call (0, 14) and the closing call (14, 14) are fixed; how many come between
  // is left open.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), std::make_pair(std::uint64_t{0}, total));
  EXPECT_EQ(calls.back(), std::make_pair(total, total));
  EXPECT_FALSE(other_thread);

  calls.clear();
  // With nothing to hash, the opening and closing calls still come, both (0, 0), unlike the absent
  // folder, which gives none.
  install.manifest.files = {checked_file("mods/missing.jar", "d", 1)};
  ASSERT_TRUE(install.check(true, record));
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, 0}}));
}

TEST(LocalInstallCheck, RecordAndPathFaults) {
  Install install;
  const stdfs::path record = install.root / ".ombrel-manifest.json";

  // An unreadable record only warns; every managed file is then hashed and nothing is stale.
  ov::test::write_file(install.root / "old.jar", "o");
  // The text lacks updatedAt, so it cannot be read as a record. Had it been accepted, old.jar
  // would have been reported stale.
  ov::test::write_file(record, R"({"manifestId":"pack","version":"1","files":["old.jar"]})");
  {
    ov::log::Capture capture;
    const auto report = install.check(true);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_TRUE(report->stale.empty());
    EXPECT_EQ(install.hashed, 3);
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn,
                                 "Manifeste d'installation local corrompu; vérification complète des fichiers "
                                 "gérés: missing field `updatedAt`"));
  }

  // A folder in its place ends the check.
  stdfs::remove(record);
  // A folder cannot be read as a record at all. That is an error which stops the check, unlike
  // unreadable text, which only costs the shortcut.
  stdfs::create_directory(record);
  auto report = install.check(true);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(),
            "Manifeste d'installation local indisponible: Fichier de réglage non régulier: " + record.string());
  // Cleared away so that the next check gets past the record and reaches the bad path.
  stdfs::remove(record);

  // A path that leaves the install ends it with the join's text.
  install.manifest.files.push_back(checked_file("mods/../../escape.jar", "d", 1));
  report = install.check(true);
  ASSERT_FALSE(report);
  // A result of 0 means the text begins with this prefix; the rest of the message is not pinned.
  EXPECT_EQ(report.error().text().rfind("Tentative de path traversal bloquee: ", 0), 0u) << report.error().text();
}

}  // namespace
