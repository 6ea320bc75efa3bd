// The quarantine of unlisted mods and the cleanup after a sync, over small install folders.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "sync/local_install_manifest.hpp"
#include "sync/obsolete_cleanup.hpp"
#include "sync/quarantine.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ov::test::entry_exists;
using ov::test::read_file;
using ov::test::write_file;

// Builds small install folders on disk, runs the quarantine or the whole cleanup on them, then
// compares the files left, the counts, the error texts and the captured log. The quarantine tests
// call quarantine_unlisted_mods with this fixed stamp, so they know the folder below
// mods-disabled-by-ombrel where moved jars land. The Cleanup tests first write an install record,
// then call clean_obsolete_mods, which works through the record and the delta removals before it
// ends with that same quarantine. A log capture has to exist before the call whose messages it
// checks.
constexpr const char* kStamp = "20261216-071500";

std::vector<ov::ManifestFile> manifest_files(const std::vector<std::string>& paths) {
  std::vector<ov::ManifestFile> files;
  for (const auto& p : paths) {
    ov::ManifestFile f;
    f.path = p;
    files.push_back(f);
  }
  return files;
}

// Every non-folder below `dir`, relative, sorted.
std::vector<std::string> tree(const stdfs::path& dir) {
  std::vector<std::string> out;
  // The iterator's constructor throws on a missing folder. A case that moves nothing has no stamp
  // folder, and this lets it compare against an empty list.
  if (!stdfs::exists(dir)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    // is_directory() follows links, so without the second test a link to a folder would pass for a
    // folder and drop out of the list.
    if (!e.is_directory() || e.is_symlink()) out.push_back(e.path().lexically_relative(dir).string());
  }
  // Iteration order is unspecified. The sort goes by byte value, so capitals come first: B.Jar
  // before a.jar, and the expected lists must be written that way.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Quarantine, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> in_mods;
    std::vector<std::string> listed;
    ov::PerformanceProfile profile;
    std::vector<std::string> stay;   // below mods
    std::vector<std::string> moved;  // below the stamp folder
  };
  using P = ov::PerformanceProfile;
  // In the second case mods/c.jar protects c.jar but not sub/c.jar, because the whole relative
  // path is compared and not the file name. In the fourth, config/a.jar lies outside mods and
  // mods/a.txt is no jar, so neither protects a.jar; q/b.JAR also shows that the extension matches
  // in capitals.
  const Case cases[] = {
      {"listed jars stay whatever their case or separators", {"a.jar", "B.Jar", "sub/c.jar"},
       {"MODS/A.JAR", "mods\\b.jar", "mods/Sub/C.jar"}, P::Standard, {"B.Jar", "a.jar", "sub/c.jar"}, {}},
      {"a jar in a subfolder stays only under that very path", {"sub/c.jar", "c.jar"}, {"mods/c.jar"}, P::Standard,
       {"c.jar"}, {"sub/c.jar"}},
      {"non-jars are never moved", {"x.toml", "y.jar.disabled", ".jar", "z.jarx", "deep/readme.txt"}, {},
       P::Standard, {".jar", "deep/readme.txt", "x.toml", "y.jar.disabled", "z.jarx"}, {}},
      {"an empty list or one without mods jars moves every jar", {"a.jar", "q/b.JAR"}, {"config/a.jar", "mods/a.txt"},
       P::Standard, {}, {"a.jar", "q/b.JAR"}},
      {"lowEnd never allows Distant Horizons", {"DistantHorizons-2.1.jar", "sodium.jar"},
       {"mods/DistantHorizons-2.1.jar", "mods/sodium.jar"}, P::LowEnd, {"sodium.jar"}, {"DistantHorizons-2.1.jar"}},
      {"standard keeps it", {"DistantHorizons-2.1.jar"}, {"mods/DistantHorizons-2.1.jar"}, P::Standard,
       {"DistantHorizons-2.1.jar"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same stamp, so a shared root would let one case's moved jars show up in
    // the next one's quarantine folder.
    const stdfs::path root = ov::test::make_scratch_dir("ov-quarantine");
    for (const auto& f : c.in_mods) write_file(root / "mods" / f, f);
    const auto out = ov::quarantine_unlisted_mods(root, manifest_files(c.listed), c.profile, kStamp);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->moved, c.moved.size());
    EXPECT_THAT(out->failures, IsEmpty());
    EXPECT_THAT(tree(root / "mods"), ElementsAreArray(c.stay));
    EXPECT_THAT(tree(root / "mods-disabled-by-ombrel" / kStamp), ElementsAreArray(c.moved));
    // A call that moves nothing creates nothing.
    EXPECT_EQ(entry_exists(root / "mods-disabled-by-ombrel"), !c.moved.empty());
  }
}

// The list passed is empty, so a real jar in mods would be moved. link.jar has the right extension
// but is a link, and kept.jar can be reached through linked-folder; a count of 0 covers both.
TEST(Quarantine, LinksAreNeitherMovedNorFollowed) {
  const stdfs::path root = ov::test::make_scratch_dir("ov-quarantine");
  const stdfs::path canary = ov::test::make_scratch_dir("ov-canary");
  write_file(canary / "kept.jar", "canary");
  stdfs::create_directories(root / "mods");
  stdfs::create_symlink(canary / "kept.jar", root / "mods/link.jar");
  stdfs::create_directory_symlink(canary, root / "mods/linked-folder");
  const auto out = ov::quarantine_unlisted_mods(root, {}, ov::PerformanceProfile::Standard, kStamp);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->moved, 0u);
  EXPECT_TRUE(stdfs::is_symlink(root / "mods/link.jar"));
  EXPECT_EQ(read_file(canary / "kept.jar"), "canary");

  // No mods folder: nothing to do.
  const auto none = ov::quarantine_unlisted_mods(canary, {}, ov::PerformanceProfile::Standard, kStamp);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->moved, 0u);
}

TEST(Quarantine, CollisionsInOneSecondCountUp) {
  const stdfs::path root = ov::test::make_scratch_dir("ov-quarantine");
  const stdfs::path stamp = root / "mods-disabled-by-ombrel" / kStamp;
  // Fills the stamp folder as an earlier run in the same second would have. x.jar and x.1.jar are
  // taken, so the next x.jar must become x.2.jar, with nothing overwritten.
  write_file(stamp / "x.jar", "first");
  write_file(stamp / "x.1.jar", "second");
  write_file(root / "mods/x.jar", "third");
  write_file(root / "mods/y.jar", "y");
  ov::log::Capture capture;
  const auto out = ov::quarantine_unlisted_mods(root, {}, ov::PerformanceProfile::Standard, kStamp);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->moved, 2u);
  EXPECT_EQ(read_file(stamp / "x.2.jar"), "third");
  EXPECT_EQ(read_file(stamp / "x.jar"), "first");
  EXPECT_EQ(read_file(stamp / "y.jar"), "y");
  EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Mod local absent du manifest déplacé: " +
                                                         (root / "mods/y.jar").string() + " -> " +
                                                         (stamp / "y.jar").string()));
}

// Puts the link at one of two levels, the quarantine folder or the stamp folder inside it. Either
// way the jar stays in mods and the link's target gains nothing.
TEST(Quarantine, ALinkedQuarantineFolderIsNeverFollowed) {
  for (const bool link_stamp : {false, true}) {
    SCOPED_TRACE(link_stamp ? "stamp folder linked" : "quarantine folder linked");
    const stdfs::path root = ov::test::make_scratch_dir("ov-quarantine");
    const stdfs::path canary = ov::test::make_scratch_dir("ov-canary");
    write_file(canary / "old.txt", "canary");
    write_file(root / "mods/a.jar", "a");
    if (link_stamp) {
      stdfs::create_directories(root / "mods-disabled-by-ombrel");
      stdfs::create_directory_symlink(canary, root / "mods-disabled-by-ombrel" / kStamp);
    } else {
      stdfs::create_directory_symlink(canary, root / "mods-disabled-by-ombrel");
    }
    ov::log::Capture capture;
    const auto out = ov::quarantine_unlisted_mods(root, {}, ov::PerformanceProfile::Standard, kStamp);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->moved, 0u);
    // The call as a whole still succeeds: a jar that cannot be moved becomes an entry here, its
    // name followed by the system's reason.
    EXPECT_THAT(out->failures, ElementsAreArray({"a.jar (Not a directory (os error 20))"}));
    EXPECT_TRUE(capture.contains(ov::log::Level::Error, "Quarantaine impossible (mkdir " +
                                                            (root / "mods-disabled-by-ombrel" / kStamp).string() +
                                                            "): Not a directory (os error 20)"));
    EXPECT_EQ(read_file(root / "mods/a.jar"), "a");
    EXPECT_THAT(tree(canary), ElementsAreArray({"old.txt"}));
  }
}

// Holds the arguments of clean_obsolete_mods between calls. GoogleTest builds a new object for
// each test, so tests do not share a root_, while the calls within one test see what the earlier
// ones left behind.
class Cleanup : public ::testing::Test {
 protected:
  void record(const std::string& manifest_id, const std::vector<std::string>& files) {
    ov::LocalInstallManifest r;
    r.manifest_id = manifest_id;
    r.version = "1.0.0";
    r.files = files;
    r.updated_at = "2026-12-01T00:00:00Z";
    write_file(root_ / ".ombrel-manifest.json", ov::serialize_local_install_manifest(r));
  }
  // A null removals means that no delta list was given, so only the record and the quarantine have
  // work. The value counts files removed plus jars moved.
  ov::Result<std::uint32_t> clean(const std::set<std::string>* removals = nullptr) {
    return ov::clean_obsolete_mods(root_, manifest_, kept_, removals, ov::PerformanceProfile::Standard);
  }

  stdfs::path root_ = ov::test::make_scratch_dir("ov-cleanup");
  ov::ModpackManifest manifest_;
  std::set<std::string> kept_;
};

// Sets reasons to go and to stay against each other. mods/old.jar goes by the record and
// data/x.bin by the removals; mods/keep.jar and mods/also.jar are named there too but are in
// kept_. config/dropped.toml and resourcepacks/pack.zip stay although named, being in folders that
// count as the player's.
TEST_F(Cleanup, PreviousRecordAndDeltaRemovals) {
  manifest_.id = "pack";
  manifest_.files = manifest_files({"mods/keep.jar", "mods/also.jar"});
  kept_ = {"mods/keep.jar", "mods/also.jar"};
  for (const char* f : {"mods/keep.jar", "mods/also.jar", "mods/old.jar", "config/dropped.toml", "scripts/gone.zs",
                        "data/x.bin", "mods-disabled-by-ombrel/1/a.jar", ".ombrel-performance-profile/x",
                        "resourcepacks/pack.zip"})
    write_file(root_ / f, f);
  stdfs::create_directories(root_ / "data/folder");
  // Another modpack's record is cleaned all the same; an already deleted file is not counted.
  record("other-pack", {"mods/keep.jar", "mods/old.jar", "config/dropped.toml", "already/deleted.txt"});
  const std::set<std::string> removals = {"mods/also.jar", "data/x.bin", "data/folder", "../outside.txt",
                                          "mods-disabled-by-ombrel/1/a.jar", ".ombrel-performance-profile/x",
                                          "./.ombrel-manifest.json", "resourcepacks/pack.zip"};
  write_file(root_ / "mods/unlisted.jar", "u");
  ov::log::Capture capture;
  const auto count = clean(&removals);
  ASSERT_TRUE(count) << count.error().text();
  // mods/old.jar, data/x.bin, then the quarantined unlisted jar.
  EXPECT_EQ(*count, 3u);
  EXPECT_FALSE(entry_exists(root_ / "mods/old.jar"));
  EXPECT_FALSE(entry_exists(root_ / "data/x.bin"));
  EXPECT_FALSE(entry_exists(root_ / "mods/unlisted.jar"));
  for (const char* f : {"mods/keep.jar", "mods/also.jar", "config/dropped.toml", "mods-disabled-by-ombrel/1/a.jar",
                        ".ombrel-performance-profile/x", ".ombrel-manifest.json", "resourcepacks/pack.zip"})
    EXPECT_TRUE(entry_exists(root_ / f)) << f;
  EXPECT_TRUE(stdfs::is_directory(root_ / "data/folder"));
  EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Delta removed path refusé (hors racine): ../outside.txt"));
  for (const char* p : {"mods-disabled-by-ombrel/1/a.jar", ".ombrel-performance-profile/x", "./.ombrel-manifest.json"})
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn, std::string("Delta removed path refusé (dossier protégé): ") + p))
        << p;
}

// The steps share one root and build on one another: later.jar and b.txt, left alone by the
// refused first call, are the input of the second.
TEST_F(Cleanup, FailuresEndTheCleanup) {
  manifest_.files = {};
  // A traversal in the record ends everything: nothing after it is removed, no quarantine.
  write_file(root_ / "mods/later.jar", "l");
  write_file(root_ / "b.txt", "b");
  // The bad path comes first, so b.txt would be gone if the cleanup had merely skipped that entry
  // and carried on.
  record("pack", {"../escape.txt", "b.txt"});
  const auto refused = clean();
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text(), ::testing::StartsWith("Tentative de path traversal bloquee: "));
  EXPECT_THAT(refused.error().text(), ::testing::EndsWith("../escape.txt"));
  EXPECT_TRUE(entry_exists(root_ / "b.txt"));
  EXPECT_TRUE(entry_exists(root_ / "mods/later.jar"));

  // An unreadable record: one warning, then the quarantine alone.
  write_file(root_ / ".ombrel-manifest.json", "{not json");
  ov::log::Capture capture;
  const auto count = clean();
  ASSERT_TRUE(count) << count.error().text();
  // The one is mods/later.jar: the manifest lists no files, so the quarantine takes it. b.txt was
  // known through the record alone and therefore stays.
  EXPECT_EQ(*count, 1u);
  EXPECT_TRUE(capture.contains(ov::log::Level::Warn,
                               "Manifeste d'installation local illisible; nettoyage ciblé des mods uniquement: "));
  EXPECT_TRUE(entry_exists(root_ / "b.txt"));

  // A jar that cannot be moved: the failure texts, joined.
  stdfs::remove_all(root_ / "mods-disabled-by-ombrel");
  write_file(root_ / "mods-disabled-by-ombrel", "a file in the way");
  write_file(root_ / "mods/p.jar", "p");
  write_file(root_ / "mods/q.jar", "q");
  const auto blocked = clean();
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().text(), ::testing::StartsWith("Mods obsolètes impossibles à écarter: "));
  // Two jars fail, so a separator must follow the first text; which of p and q comes first is left
  // open. The quarantine reports such jars as entries, and the cleanup turns them into an error.
  EXPECT_THAT(blocked.error().text(), ::testing::HasSubstr(".jar (Not a directory (os error 20)), "));

  // A mods folder that cannot be listed: the quarantine's own message, causes left out.
  stdfs::remove_all(root_ / "mods");
  write_file(root_ / "mods", "not a folder");
  const auto unlisted = clean();
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().text(), "Nettoyage du dossier mods impossible: read_dir " + (root_ / "mods").string());
}

}  // namespace
