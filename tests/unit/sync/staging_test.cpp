// The staging area: creation over links and strays, the reuse scan, the disk need, the staged verification,
// and removal or keeping.
#include "sync/staging.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "platform/log/log.hpp"
#include "platform/text/hex.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using ov::log::Level;
using ov::test::entry_exists;
using ov::test::read_file;
using ov::test::write_file;

// Takes the staging area through its life on real temporary folders. staging_pending_dir prepares
// .ombrel-staging/pending, the reuse scan deletes what does not match the jobs and returns the
// paths that do, and drop_reused_jobs shortens the job list by them. verify_staged_files then
// checks the folder against a plan, and the area is finally kept or removed. The helpers derive
// digest and size from the bytes given, so an entry agrees with its content until a test alters
// it. Links lead to a canary folder, whose files show whether a step followed them.
std::string staged_sha256(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return ov::text::to_hex_lower(md, sizeof md);
}

// The braces matter: their elements are evaluated left to right, so the URL is built from path
// before path is moved from. Function arguments in parentheses would carry no such guarantee.
ov::transfer::PlanEntry job(std::string path, const std::string& bytes) {
  return ov::transfer::PlanEntry{"https://x/" + path, std::move(path), staged_sha256(bytes), bytes.size()};
}

ov::ManifestFile planned(std::string path, const std::string& bytes) {
  ov::ManifestFile f;
  f.path = std::move(path);
  f.sha256 = staged_sha256(bytes);
  f.size = bytes.size();
  return f;
}

// A folder of files whose bytes must survive.
struct Canary {
  stdfs::path dir;
  // One file at the top and one in a subfolder, so that both a shallow and a recursive deletion
  // through a link would be noticed.
  explicit Canary(stdfs::path d) : dir(std::move(d)) {
    write_file(dir / "keep.txt", "canary");
    write_file(dir / "sub" / "deep.txt", "deep");
  }
  void expect_intact() const {
    EXPECT_EQ(read_file(dir / "keep.txt"), "canary");
    EXPECT_EQ(read_file(dir / "sub" / "deep.txt"), "deep");
  }
};

TEST(Staging, CreationClearsStraysAndNeverFollowsLinks) {
  ov::test::TempDir dir;
  const stdfs::path root = dir.path() / "game";
  Canary canary(dir.path() / "canary");
  write_file(root / ".ombrel-staging" / "old-run" / "x.bin", "x");
  write_file(root / ".ombrel-staging" / "note.txt", "plain");
  write_file(root / ".ombrel-staging" / "pending" / "mods" / "a.jar", "a");
  stdfs::create_directory_symlink(canary.dir, root / ".ombrel-staging" / "linked");

  auto area = ov::staging_pending_dir(root);
  ASSERT_TRUE(area) << area.error().text();
  EXPECT_EQ(area->pending_dir, root / ".ombrel-staging" / "pending");
  // Folders and links beside pending are cleared, while a plain file there and the contents of
  // pending survive; the latter are what a later reuse scan works on.
  EXPECT_FALSE(entry_exists(root / ".ombrel-staging" / "old-run"));
  EXPECT_FALSE(entry_exists(root / ".ombrel-staging" / "linked"));
  EXPECT_EQ(read_file(root / ".ombrel-staging" / "note.txt"), "plain");
  EXPECT_EQ(read_file(root / ".ombrel-staging" / "pending" / "mods" / "a.jar"), "a");
  canary.expect_intact();

  // The staging folder, then the pending folder, as links to the canary: removed themselves, real folders made.
  stdfs::remove_all(root / ".ombrel-staging");
  stdfs::create_directory_symlink(canary.dir, root / ".ombrel-staging");
  {
    ov::log::Capture capture;
    area = ov::staging_pending_dir(root);
    ASSERT_TRUE(area) << area.error().text();
    EXPECT_TRUE(capture.contains(Level::Warn, (root / ".ombrel-staging").string()));
  }
  EXPECT_FALSE(stdfs::is_symlink(root / ".ombrel-staging"));
  EXPECT_TRUE(stdfs::is_directory(root / ".ombrel-staging" / "pending"));
  canary.expect_intact();
  // Creating pending before replacing the link would have put the folder inside the canary.
  EXPECT_FALSE(entry_exists(canary.dir / "pending"));

  stdfs::remove_all(root / ".ombrel-staging");
  stdfs::create_directories(root / ".ombrel-staging");
  stdfs::create_directory_symlink(canary.dir, root / ".ombrel-staging" / "pending");
  area = ov::staging_pending_dir(root);
  ASSERT_TRUE(area) << area.error().text();
  EXPECT_FALSE(stdfs::is_symlink(area->pending_dir));
  EXPECT_TRUE(stdfs::is_directory(area->pending_dir));
  canary.expect_intact();

  // A plain file in the way fails with the system's text.
  stdfs::remove_all(root / ".ombrel-staging");
  write_file(root / ".ombrel-staging", "file");
  area = ov::staging_pending_dir(root);
  // A link in this place is replaced, but a plain file is left as it is and ends the call.
  ASSERT_FALSE(area);
  EXPECT_EQ(area.error().text(), "Not a directory (os error 20)");
}

TEST(Staging, ReuseScanKeepsOnlyMatchingFiles) {
  ov::test::TempDir dir;
  const stdfs::path pending = dir.path() / "pending";
  Canary canary(dir.path() / "canary");
  write_file(pending / "mods" / "a.jar", "aaaa");
  write_file(pending / "mods" / "b.jar", "BBBB");    // right size, other bytes
  write_file(pending / "mods" / "c.jar", "cc");      // wrong size
  write_file(pending / "up.jar", "upper");           // manifest digest in capitals
  write_file(pending / ".ombrel-bundle.tar.gz.tmp", "partial");
  write_file(pending / "stray" / "x.bin", "x");
  stdfs::create_directories(pending / "empty" / "deeper");
  stdfs::create_symlink(canary.dir / "keep.txt", pending / "mods" / "link.jar");
  stdfs::create_directory_symlink(canary.dir, pending / "linkdir");

  std::vector<ov::transfer::PlanEntry> jobs = {job("mods/a.jar", "aaaa"), job("mods\\b.jar", "bbbb"),
                                               job("mods/c.jar", "cccc"), job("up.jar", "upper"),
                                               job("mods/link.jar", "canary"), job("missing.jar", "m")};
  // The scan compares digests without regard to case, so up.jar is still reused. The verification
  // at the end of this test is stricter and refuses the same capitals.
  for (char& c : jobs[3].sha256) c = static_cast<char>(std::toupper(c));
  const std::set<std::string> reused = ov::scan_reusable_staged_files(pending, jobs);
  EXPECT_EQ(reused, (std::set<std::string>{"mods/a.jar", "up.jar"}));
  EXPECT_EQ(read_file(pending / "mods" / "a.jar"), "aaaa");
  // mods/link.jar is the telling one: its job asks for the bytes "canary", which is just what the
  // link's target holds. It would match if followed, yet it is removed for being a link.
  for (const char* gone : {"mods/b.jar", "mods/c.jar", ".ombrel-bundle.tar.gz.tmp", "stray/x.bin", "mods/link.jar",
                           "linkdir"}) {
    EXPECT_FALSE(entry_exists(pending / gone)) << gone;
  }
  ov::log::Capture capture;
  // 4 bytes of a.jar plus 5 of up.jar. The four jobs left keep their order, which the index checks
  // below rely on.
  EXPECT_EQ(ov::drop_reused_jobs(jobs, reused), 9u);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].path, "mods\\b.jar");
  EXPECT_EQ(jobs[3].path, "missing.jar");
  EXPECT_TRUE(capture.contains(Level::Info, "Staging réutilisé: 2 fichier(s), 9 octets déjà vérifiés."));
  // The scan deletes files and links but leaves folders standing, even those it has emptied.
  EXPECT_TRUE(stdfs::is_directory(pending / "stray"));
  EXPECT_TRUE(stdfs::is_directory(pending / "empty" / "deeper"));
  canary.expect_intact();

  // The staged verification takes the digest as written: the capitals are refused.
  std::vector<ov::ManifestFile> plan = {planned("up.jar", "upper")};
  for (char& c : plan[0].sha256) c = static_cast<char>(std::toupper(c));
  const auto verified = ov::verify_staged_files(pending, plan);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().text(), "SHA-256 staging invalide pour up.jar");
}

TEST(Staging, DiskNeedAndCheck) {
  constexpr std::uint64_t MiB = 1048576;
  // What is left to fetch, plus 10 %, plus 256 MiB: 1024 + 102.4 + 256 gives 1382 in whole MiB,
  // and 500 - 200 = 300 gives 300 + 30 + 256 = 586.
  EXPECT_EQ(ov::disk_space_need(1024 * MiB, 0) / MiB, 1382u);
  EXPECT_EQ(ov::disk_space_need(500 * MiB, 200 * MiB) / MiB, 586u);
  // More already present than needed counts as nothing left, so the reserve alone remains. The
  // subtraction must not wrap around, nor may the sum below, which stops at the largest value.
  EXPECT_EQ(ov::disk_space_need(1, 5), 268435456u);
  EXPECT_EQ(ov::disk_space_need(~std::uint64_t{0}, 0), ~std::uint64_t{0});

  const std::uint64_t need = ov::disk_space_need(1024 * MiB, 0);
  const auto with_free = [](std::optional<std::uint64_t> free) {
    return [free](const stdfs::path&) { return free; };
  };
  // Exactly the needed amount is enough, and an unknown amount does not block the run; one byte
  // less is refused.
  EXPECT_TRUE(ov::check_disk_space("/x", 1024 * MiB, 0, with_free(need)));
  EXPECT_TRUE(ov::check_disk_space("/x", 1024 * MiB, 0, with_free(std::nullopt)));
  const auto refused = ov::check_disk_space("/x", 1024 * MiB, 0, with_free(need - 1));
  ASSERT_FALSE(refused);
  // Need and free space both read 1382 Mo because they differ by a single byte and are shown in
  // whole units.
  EXPECT_EQ(refused.error().text(),
            "Espace disque insuffisant : 1382 Mo nécessaires pour terminer la synchronisation (1024 Mo à télécharger, "
            "10 % de marge et 256 Mo de réserve pour l'installation), 1382 Mo disponibles sur le disque de « /x ». "
            "Libérez de l'espace ou changez le dossier d'installation dans Paramètres.");
}

TEST(Staging, VerificationTextsInPlanOrder) {
  ov::test::TempDir dir;
  const stdfs::path pending = dir.path();
  write_file(pending / "mods" / "a.jar", "aaaa");
  write_file(pending / "mods" / "b.jar", "bbbb");
  write_file(pending / "c.jar", "c");
  ov::ManifestFile blank = planned("c.jar", "c");
  blank.sha256 = " \t";
  ov::ManifestFile wrong = planned("mods\\b.jar", "other");
  // The digest is that of "other", 5 bytes long. Setting the size to the 4 bytes staged gets the
  // entry past the size check, so that the digest check is the one to fail.
  wrong.size = 4;
  struct Case {
    std::vector<ov::ManifestFile> plan;
    const char* error;  // nullptr: verified
  };
  // Messages give paths with forward slashes whatever the plan used. Where two entries are bad, as
  // with wrong and mods/gone.jar, the first in the plan is reported.
  const Case cases[] = {
      {{planned("mods\\a.jar", "aaaa"), planned("mods/b.jar", "bbbb")}, nullptr},
      {{planned("mods/a.jar", "aaaa"), planned("mods\\gone.jar", "g")}, "Fichier staging manquant: mods/gone.jar"},
      {{planned("mods/a.jar", "aaaaa")}, "Taille staging invalide pour mods/a.jar: attendu 5, obtenu 4"},
      {{blank}, "SHA-256 manquant dans le manifest pour c.jar — fichier refusé."},
      {{wrong, planned("mods/gone.jar", "g")}, "SHA-256 staging invalide pour mods/b.jar"},
      {{planned("../x", "x")}, "Tentative de path traversal bloquee: "},
  };
  for (const Case& c : cases) {
    const auto verified = ov::verify_staged_files(pending, c.plan);
    if (!c.error) {
      EXPECT_TRUE(verified) << verified.error().text();
    } else {
      ASSERT_FALSE(verified) << c.error;
      // Tests for a prefix, since the traversal message goes on with a path.
      EXPECT_EQ(verified.error().text().rfind(c.error, 0), 0u) << verified.error().text();
    }
  }
}

TEST(Staging, CleanupRemovesAndKeepLogsOnce) {
  ov::test::TempDir dir;
  const stdfs::path root = dir.path();
  Canary canary(dir.path() / "canary");
  auto area = ov::staging_pending_dir(root);
  ASSERT_TRUE(area);
  write_file(area->pending_dir / "mods" / "a.jar", "a");
  stdfs::create_directory_symlink(canary.dir, area->pending_dir / "out");
  ov::log::Capture capture;
  ov::keep_staging(*area);
  ov::keep_staging(*area);
  int kept = 0;
  for (const auto& r : capture.records()) {
    // Adds 1 for each matching record, so a second message from the repeated call would make it 2.
    kept += r.message == "Staging modpack conservé pour la prochaine synchronisation: " + area->pending_dir.string();
  }
  EXPECT_EQ(kept, 1);

  auto again = ov::staging_pending_dir(root);
  ASSERT_TRUE(again);
  // Removes the whole staging folder and not just pending, while the link inside it goes without
  // its target.
  ov::cleanup_staging(*again);
  EXPECT_FALSE(entry_exists(root / ".ombrel-staging"));
  canary.expect_intact();
  capture.clear();
  // This area was never kept before, so the silence comes from its cleanup and not from an earlier
  // message.
  ov::keep_staging(*again);
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
