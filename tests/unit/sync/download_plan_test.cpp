// The download plan: the tables for player-owned files absent and present, managed files, the options file
// and the missing-digest refusal.
#include "sync/download_plan.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "platform/text/hex.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using ov::ManifestFile;
using Strings = std::vector<std::string>;

// Digests are computed here from the bytes through OpenSSL, so the rows can name file contents and
// need no literal hashes.
std::string sha256_hex(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return ov::text::to_hex_lower(md, sizeof md);
}

// Size and url are fillers; the tests below vary only the path and the digest.
ManifestFile planned_file(std::string path, std::string sha256) {
  ManifestFile f;
  f.path = std::move(path);
  f.sha256 = std::move(sha256);
  f.size = 1;
  f.url = f.path;
  return f;
}

// Keeps the plan's order, so comparing the result with a list checks the order of the files too.
Strings paths(const std::vector<ManifestFile>& plan) {
  Strings out;
  for (const ManifestFile& f : plan) out.push_back(f.path);
  return out;
}

// The inputs point at the files and report members of this same object. A test may therefore fill
// those after construction and run again, but a copy would still point into the object it was
// copied from.
struct Plan {
  ov::test::TempDir dir;
  std::vector<ManifestFile> files;
  ov::VerifyReport report;
  ov::DownloadPlanInputs in;

  Plan() {
    in.platform_files = &files;
    in.report = &report;
    in.install_root = dir.path();
  }
  ov::Result<std::vector<ManifestFile>> run() { return ov::plan_downloads(in); }
};

TEST(DownloadPlan, PlayerFileAbsent) {
  struct Case {
    const char* index;  // "none", "empty", "listing"
    bool repair;
    bool planned;
  };
  // A missing index and an empty one are different cases: without an index an absent player file
  // is left alone, while an empty index marks it as new and plans it. A listing means it was
  // installed before and has since been removed, so it stays away. A repair plans it in all three
  // cases. The manifest path uses a backslash and the index a slash, so the match has to bridge
  // the two.
  const Case cases[] = {
      {"none", false, false},    {"none", true, true},     {"empty", false, true},
      {"empty", true, true},     {"listing", false, false}, {"listing", true, true},
  };
  for (const Case& c : cases) {
    Plan p;
    p.files = {planned_file("config\\a.toml", sha256_hex("new"))};
    ov::PreviousInstallIndex index;
    if (std::string(c.index) == "listing") index.installed_paths = {"config/a.toml"};
    // The index is passed by pointer, so it must outlive the run below.
    p.in.previous = std::string(c.index) == "none" ? nullptr : &index;
    p.in.repair = c.repair;
    const auto plan = p.run();
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->size(), c.planned ? 1u : 0u) << c.index << " repair=" << c.repair;
  }
}

TEST(DownloadPlan, PlayerFilePresentIsHashedOnlyWhenTheRecordedDigestDiffers) {
  // A folder at the path cannot be hashed: rows that must not hash use one, so hashing would fail the plan.
  struct Case {
    const char* name;
    std::optional<std::string> recorded;
    bool folder;
    std::string on_disk;
    bool planned;
  };
  const std::string manifest_digest = sha256_hex("new");
  // The manifest digest is that of "new" throughout. A file still holding "old" matches its
  // recorded digest, so the player never touched it and it is updated. "edited" matches neither
  // digest, so the player's work is kept.
  const Case cases[] = {
      {"no entry", std::nullopt, true, "", false},
      {"recorded equals manifest", manifest_digest, true, "", false},
      {"player left it", sha256_hex("old"), false, "old", true},
      {"player edited it", sha256_hex("old"), false, "edited", false},
  };
  for (const Case& c : cases) {
    // Both values expect the same plan: a repair does not overwrite a player file that is present.
    for (const bool repair : {false, true}) {
      Plan p;
      p.files = {planned_file("config/a.toml", manifest_digest)};
      if (c.folder) {
        stdfs::create_directories(p.dir.path() / "config/a.toml");
      } else {
        ov::test::write_file(p.dir.path() / "config/a.toml", c.on_disk);
      }
      ov::PreviousInstallIndex index;
      index.installed_paths = {"config/a.toml"};
      if (c.recorded) index.recorded_sha256["config/a.toml"] = *c.recorded;
      p.in.previous = &index;
      p.in.repair = repair;
      const auto plan = p.run();
      ASSERT_TRUE(plan) << c.name << ": " << plan.error().text();
      EXPECT_EQ(plan->size(), c.planned ? 1u : 0u) << c.name << " repair=" << repair;
    }
  }
  // Without an index a present file stays, unhashed.
  Plan p;
  p.files = {planned_file("config/a.toml", manifest_digest)};
  stdfs::create_directories(p.dir.path() / "config/a.toml");
  const auto plan = p.run();
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->empty());

  // A hashing error ends the plan with its text.
  ov::PreviousInstallIndex index;
  // The recorded digest of "old" differs from the manifest's, which forces the hashing that the
  // folder at this path cannot give. No installed path is listed, so the recorded digest alone
  // leads there.
  index.recorded_sha256["config/a.toml"] = sha256_hex("old");
  p.in.previous = &index;
  const auto failed = p.run();
  ASSERT_FALSE(failed);
  // Error 21 is EISDIR on Linux, raised by reading a folder as a file.
  EXPECT_NE(failed.error().text().find("os error 21"), std::string::npos) << failed.error().text();
}

TEST(DownloadPlan, ManagedFilesAndTheOptionsFile) {
  struct Case {
    bool repair;
    bool delta_updates;
    bool with_delta;
    Strings planned;
  };
  // Missing and corrupted files are planned in each row. A repair adds nothing to them even with a
  // delta given, delta updates switched off add all the other managed files, and delta updates
  // with a delta add what it lists.
  const Case cases[] = {
      {true, true, true, {"mods/missing.jar", "mods/bad.jar"}},
      {false, false, false, {"mods/missing.jar", "mods/bad.jar", "mods/ok.jar", "mods/changed.jar"}},
      {false, true, false, {"mods/missing.jar", "mods/bad.jar"}},
      {false, true, true, {"mods/missing.jar", "mods/bad.jar", "mods/changed.jar"}},
  };
  for (const Case& c : cases) {
    Plan p;
    p.files = {planned_file("mods/missing.jar", "d"), planned_file("mods/bad.jar", "d"),
               planned_file("mods/ok.jar", "d"),      planned_file("mods\\changed.jar", "d"),
               planned_file("options.txt", "d"),      planned_file("./options.txt", "")};
    p.report.missing = {"mods/missing.jar"};
    p.report.corrupted = {"mods/bad.jar"};
    ov::ManifestDelta delta;
    // The second name is not in the manifest, so it must add nothing to the plan.
    delta.to_fetch = {"mods/changed.jar", "not/listed.jar"};
    p.in.delta = c.with_delta ? &delta : nullptr;
    p.in.repair = c.repair;
    p.in.delta_updates = c.delta_updates;
    // An empty index would let an absent player file be planned, so options.txt staying out of the
    // plan comes from a rule of its own. Its "./" spelling also has a blank digest, which would
    // refuse the plan if that entry were planned.
    ov::PreviousInstallIndex empty;
    p.in.previous = &empty;
    const auto plan = p.run();
    ASSERT_TRUE(plan) << plan.error().text();
    Strings want = c.planned;
    for (auto& w : want) {
      if (w == "mods/changed.jar") w = "mods\\changed.jar";  // copies keep the manifest's path
    }
    EXPECT_EQ(paths(*plan), want) << "repair=" << c.repair << " delta_updates=" << c.delta_updates;
  }
}

TEST(DownloadPlan, APlannedFileWithoutDigestRefusesThePlan) {
  Plan p;
  ov::PreviousInstallIndex index;
  index.installed_paths = {"config/gone.toml"};
  p.in.previous = &index;
  // An ideographic space, a tab and an empty text all count as no digest. The first file is listed
  // as installed and is absent, so it is not planned and not blamed. The error names the first
  // planned file without a digest, with its backslashes turned into slashes.
  p.files = {planned_file("config\\gone.toml", " \u3000 "), planned_file("mods\\sub\\a.jar", "\t"),
             planned_file("mods/b.jar", "")};
  p.report.missing = {"mods/sub/a.jar", "mods/b.jar"};
  auto plan = p.run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(), "Manifeste invalide : SHA-256 absent pour mods/sub/a.jar — synchronisation refusée.");

  // Unplanned, the player's blank-digest file stops nothing.
  p.files = {planned_file("config\\gone.toml", " \u3000 ")};
  plan = p.run();
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->empty());
  // Planned (a repair), it does.
  p.in.repair = true;
  plan = p.run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(),
            "Manifeste invalide : SHA-256 absent pour config/gone.toml — synchronisation refusée.");
}

}  // namespace
