// A verified JDK archive made the managed runtime: extraction beside the target, the probe, the two renames
// and what each failure leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "fixtures/java/jdk_archive.hpp"
#include "java_runtime/promotion.hpp"
#include "platform/log/log.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace ov::java_runtime;

// Appears three ways below: as the prefix of provider error texts, as a field of the result JSON
// and as a field of the progress event.
const std::string kZuluProvider = "Azul Zulu";

// Fixture that runs install_verified_archive on small tar.gz archives built from fake JDK homes. A
// test picks the archive with archive_of(), may lay down an old runtime with previous_runtime(),
// then calls install() and checks the result, the recorded events and what is left in java_dir_.
// Only the rename can be replaced, through the seams.
class JavaPromotion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The staging folder is created in here, beside target_, so whatever an attempt forgets to
    // remove shows up in leftovers().
    java_dir_ = tmp_.path() / "data/java";
    target_ = java_dir_ / "21";
    archive_ = java_dir_ / "cache/jdk-21-linux-x64.tar.gz";
    // Creates java_dir_ too, which leftovers() needs: directory_iterator throws on a missing
    // folder.
    stdfs::create_directories(archive_.parent_path());
    ov::test::make_fake_jdk(tmp_.path() / "home21");
    ov::test::make_fake_jdk(tmp_.path() / "home17", {.kind = ov::test::FakeJava::Version17});
  }
  // Top is the folder path the home gets inside the archive, so it decides how deep the search
  // must look. Call this before an install that needs an archive: a successful attempt deletes it,
  // and so do the provider failures tested below.
  void archive_of(const std::string& home, const std::string& top = "jdk-21.0.5+11/") {
    ov::test::write_file(archive_, ov::test::jdk_tar_gz(tmp_.path() / home, top));
  }
  // The size is a made-up figure, not that of the small archive. It is only reported back, as both
  // downloaded and total in the extracting event.
  AttemptResult install(const PromotionSeams& seams = {}) {
    return install_verified_archive(emitter_, kZuluProvider, archive_, target_, 190000000, seams);
  }
  // The marker file tells the two runtimes apart: present with "old" means the previous one is in
  // place, absent means it was replaced.
  void previous_runtime() { ov::test::write_file(target_ / "previous.txt", "old"); }
  // Folders beside the target besides the cache and the target itself.
  std::set<std::string> leftovers() const {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(java_dir_)) {
      const std::string name = e.path().filename().string();
      // Any other name counts, such as a .staging- folder or an old runtime that was set aside and
      // not deleted.
      if (name != "cache" && name != "21") out.insert(name);
    }
    return out;
  }

  ov::test::TempDir tmp_;
  stdfs::path java_dir_, target_, archive_;
  std::vector<JavaDownloadProgress> events_;
  std::string failing_status_;
  ProgressEmitter emitter_ = [this](const JavaDownloadProgress& p) -> ov::Status {
    // Recorded before the check below, so a refused event is in events_ as well.
    events_.push_back(p);
    if (p.status == failing_status_) return ov::fail("fenêtre fermée");
    return {};
  };
};

TEST_F(JavaPromotion, FreshInstallReplacesThePreviousRuntime) {
  previous_runtime();
  archive_of("home21");
  ov::log::Capture capture;
  const AttemptResult got = install();
  ASSERT_TRUE(got) << got.error().text;
  // Comparing dumps of ordered JSON pins the order of the keys as well as their values.
  EXPECT_EQ(to_json(*got).dump(), nlohmann::ordered_json({{"javaExecutable", (target_ / "bin/java").string()},
                                                          {"version", "21.0.5"},
                                                          {"provider", kZuluProvider},
                                                          {"installDir", target_.string()}})
                                      .dump());
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(to_json(events_[0]).dump(),
            R"({"percentage":100.0,"downloaded":190000000,"total":190000000,"speed":0.0,"elapsed":0.0,)"
            R"("remaining":0.0,"status":"extracting","message":"Extraction de Java…","provider":"Azul Zulu"})");
  EXPECT_EQ(events_[1].status, "completed");
  EXPECT_EQ(events_[1].message, "Java 21.0.5 installé avec succès !");
  // The old folder is replaced as a whole. Had the new files been copied over it, this marker
  // would still be there.
  EXPECT_FALSE(stdfs::exists(target_ / "previous.txt"));
  EXPECT_FALSE(stdfs::exists(archive_));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(stdfs::exists(target_ / "legal/java.base/LICENSE"));  // the link entry was skipped
  EXPECT_TRUE(capture.contains(ov::log::Level::Info, "Java installed: " + (target_ / "bin/java").string() +
                                                         " (version 21.0.5)"));
}

// Covers a leading "./" in the entry names and a Contents/Home bundle one folder down, both
// through the whole install and not only the search.
TEST_F(JavaPromotion, LayoutsTheSearchFinds) {
  for (const std::string top : {"./jdk-21/", "jdk/Contents/Home/"}) {
    // Makes each round an install without a previous runtime. On the first round nothing exists,
    // which remove_all accepts.
    stdfs::remove_all(target_);
    archive_of("home21", top);
    const AttemptResult got = install();
    ASSERT_TRUE(got) << top << ": " << got.error().text;
    EXPECT_EQ(got->version, "21.0.5");
  }
}

// Archives that unpack well but hold no usable Java 21. The error must not be fatal, and the old
// runtime must still be there.
TEST_F(JavaPromotion, ProviderFailuresLeaveThePreviousRuntime) {
  const struct {
    const char* name;
    std::string home, top;
    // Only the start of the text is compared, because the staging folder's name goes on after
    // ".staging-" with a part the test can't know.
    std::string want_prefix;
  } cases[] = {
      {"a Java 17", "home17", "jdk-17/",
       kZuluProvider +
           ": runtime Java extrait de major inattendu (Some(17), attendu 21) — promotion refusée."},
      {"the executable two levels down", "home21", "jdk/a/b/",
       kZuluProvider + ": exécutable Java introuvable après extraction dans " + java_dir_.string() +
           "/.staging-"},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(target_);
    previous_runtime();
    archive_of(c.home, c.top);
    const AttemptResult got = install();
    ASSERT_FALSE(got) << c.name;
    EXPECT_FALSE(got.error().fatal);
    // A search from the end limited to position 0 can only match at the start, so this is a
    // starts-with check.
    EXPECT_EQ(got.error().text.rfind(c.want_prefix, 0), 0u) << got.error().text;
    EXPECT_EQ(ov::test::read_file(target_ / "previous.txt"), "old") << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
    EXPECT_FALSE(stdfs::exists(archive_)) << c.name;
  }
}

TEST_F(JavaPromotion, ExtractionFailureLeavesNothing) {
  previous_runtime();
  // From a staging folder in java_dir_, jdk/../../x climbs one level too far and would land at
  // java_dir_/x, where leftovers() would list it.
  ov::test::write_file(archive_, ov::test::gzip_bytes(ov::test::TarBuilder().file("jdk/../../x", "x").finish()));
  ov::log::Capture capture;
  const AttemptResult got = install();
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error().text,
      kZuluProvider + ": extraction Java échouée: Entrée tar suspecte refusée (path traversal): jdk/../../x");
  EXPECT_TRUE(capture.contains(ov::log::Level::Error,
                               "Extraction échouée (Azul Zulu): Entrée tar suspecte refusée (path traversal)"));
  EXPECT_FALSE(stdfs::exists(archive_));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(ov::test::read_file(target_ / "previous.txt"), "old");
}

// Three rounds, each with its own rename seam. A seam returns 0 or an errno value, and the error
// text is built from that value.
TEST_F(JavaPromotion, FailedRenames) {
  archive_of("home21");
  previous_runtime();
  // The second rename fails: the previous runtime is back, the staging folder gone.
  int calls = 0;
  // Call 1 really moves the old runtime aside, call 2 reports EXDEV without moving anything, and
  // later calls work again, so the seam doesn't block putting the old runtime back.
  PromotionSeams second{.rename = [&](const stdfs::path& from, const stdfs::path& to) {
    if (++calls == 2) return EXDEV;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }};
  AttemptResult got = install(second);
  ASSERT_FALSE(got);
  // The number and wording are those of Linux for EXDEV.
  EXPECT_EQ(
      got.error().text,
      kZuluProvider + ": promotion du nouveau runtime échouée: Invalid cross-device link (os error 18)");
  EXPECT_EQ(ov::test::read_file(target_ / "previous.txt"), "old");
  EXPECT_TRUE(leftovers().empty());
  // The first rename fails: the target is untouched.
  archive_of("home21");
  // Every call fails here, so the old runtime could not have been moved away and brought back:
  // finding it below means it never moved.
  PromotionSeams first{.rename = [](const stdfs::path&, const stdfs::path&) { return EBUSY; }};
  got = install(first);
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error().text,
      kZuluProvider + ": mise de côté de l'ancien runtime échouée: Device or resource busy (os error 16)");
  EXPECT_EQ(ov::test::read_file(target_ / "previous.txt"), "old");
  EXPECT_TRUE(leftovers().empty());
  // Without a previous runtime nothing is set aside and nothing restored.
  stdfs::remove_all(target_);
  archive_of("home21");
  calls = 0;
  PromotionSeams only{.rename = [&](const stdfs::path&, const stdfs::path&) {
    ++calls;
    return EXDEV;
  }};
  got = install(only);
  ASSERT_FALSE(got);
  // The single call is the one from staging to the target. Setting aside or restoring through the
  // seam would have raised the count.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(stdfs::exists(target_));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(JavaPromotion, AnAttemptCutShortByAThrowLeavesNoStaging) {
  archive_of("home21");
  // The return type has to be spelled out: with no return statement the lambda would be deduced as
  // void and not fit the seam.
  PromotionSeams throwing{.rename = [](const stdfs::path&, const stdfs::path&) -> int {
    throw std::runtime_error("cut short");
  }};
  EXPECT_THROW((void)install(throwing), std::runtime_error);
  // The exception leaves from the middle of the promotion, so the staging folder has to be removed
  // during unwinding and not by an error branch.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(JavaPromotion, DanglingLinkAtTheTargetIsSetAside) {
  stdfs::create_directories(java_dir_);
  // A check that follows links calls this target absent, yet renaming a folder onto a link fails.
  // The link itself must be noticed and moved aside first.
  stdfs::create_symlink(tmp_.path() / "gone", target_);
  archive_of("home21");
  const AttemptResult got = install();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_FALSE(stdfs::is_symlink(target_));
  EXPECT_TRUE(leftovers().empty());
}

// An emitter error ends the attempt as fatal, with its own text and no provider prefix, unlike the
// provider failures above.
TEST_F(JavaPromotion, EventDeliveryFailuresAreFatal) {
  previous_runtime();
  archive_of("home21");
  failing_status_ = "extracting";
  AttemptResult got = install();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().fatal);
  EXPECT_EQ(got.error().text, "fenêtre fermée");
  EXPECT_EQ(ov::test::read_file(target_ / "previous.txt"), "old");
  failing_status_ = "completed";
  // The archive is not rebuilt: the attempt refused at "extracting" must have left it in place, or
  // bin/java could not appear below.
  got = install();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().fatal);
  EXPECT_TRUE(stdfs::exists(target_ / "bin/java"));  // the new runtime stays; no sentinel marks it complete
}

// Files are added from the lowest priority to the highest, so each one must overtake the last: a
// child folder's Contents/Home, then the folder's own Contents/Home, then its own bin/java.
TEST(JavaExtractedSearch, FirstHitWins) {
  ov::test::TempDir tmp;
  const stdfs::path d = tmp.path();
  EXPECT_EQ(find_java_in_extracted_jdk(d / "missing"), std::nullopt);
  ov::test::write_file(d / "x/Contents/Home/bin/java", "");
  EXPECT_EQ(find_java_in_extracted_jdk(d), d / "x/Contents/Home/bin/java");
  ov::test::write_file(d / "Contents/Home/bin/java", "");
  EXPECT_EQ(find_java_in_extracted_jdk(d), d / "Contents/Home/bin/java");
  stdfs::create_directories(d / "bin/java");  // any file type counts
  EXPECT_EQ(find_java_in_extracted_jdk(d), d / "bin/java");
  ov::test::write_file(d / "y/a/b/bin/java", "");
  EXPECT_EQ(find_java_in_extracted_jdk(d / "y"), std::nullopt);  // two levels down is not searched
}

// Directory order is unspecified, so the broken entries may come before the good one. None of them
// may end the search or throw.
TEST(JavaExtractedSearch, EntriesThatCannotBeReadAreSkipped) {
  ov::test::TempDir tmp;
  const stdfs::path d = tmp.path() / "staging";
  stdfs::create_directories(d);
  stdfs::create_symlink("loop", d / "loop");  // resolving it fails with ELOOP
  stdfs::create_symlink("missing", d / "dangling");
  ov::test::write_file(d / "file", "");
  ov::test::write_file(d / "jdk-21/bin/java", "");
  EXPECT_EQ(find_java_in_extracted_jdk(d), d / "jdk-21/bin/java");
  EXPECT_EQ(find_java_in_extracted_jdk(d / "file"), std::nullopt);  // not a folder: nothing, no throw
}

}  // namespace
