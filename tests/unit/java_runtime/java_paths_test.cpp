// Path rules for Java executables over a temporary tree: the configured path, the managed runtime's aliases,
// names and siblings.
#include <gtest/gtest.h>

#include <filesystem>

#include "java_runtime/java_paths.hpp"
#include "platform/log/log.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace ov::java_runtime;

// Runs the Java path functions on real files below a temporary root that the fixture builds afresh
// for a test. The configured-path table passes two optional choices and compares either the
// resulting path or the full error text, which two helpers assemble from the path being reported.
// The managed-runtime tests then change the folder step by step with links, folders and extra
// files, so their expectations depend on the order of the statements. The name and join tests work
// on plain strings and need no tree.
const std::string kNoPath = "Aucun chemin Java configuré. Allez dans Paramètres > Java pour le définir.";

// The path named is the executable that was looked for, not the folder that was configured: for
// root_/empty the message carries root_/empty/bin/java.
std::string not_found(const stdfs::path& p) {
  return "Java introuvable: " + p.string() +
         ". Vérifiez Paramètres > Java ou installez Java 21 depuis adoptium.test.";
}
// Expected when the file exists but its name is wrong. The fixture creates opt/jdk/bin/javac, so
// that row cannot pass by way of the "introuvable" message.
std::string not_java(const stdfs::path& p) {
  return "Le chemin Java configuré ne pointe pas sur un exécutable Java (java/java.exe) : " + p.string() +
         ". Corrigez-le dans Paramètres > Java.";
}

class JavaPaths : public ::testing::Test {
 protected:
  // managed_ must agree with the "data/java/21/bin/java" entry of the list, since that entry is
  // what gives the managed runtime its executable. root_/x holds only the .jdk layout, so the rows
  // asking for x/Contents/Home have to be redirected to succeed.
  void SetUp() override {
    root_ = tmp_.path();
    managed_ = root_ / "data/java/21";
    for (const char* f : {"plain/bin/java", "bundle/OmbrelJavaRuntime.jdk/Contents/Home/bin/java",
                          "contents/Contents/Home/bin/java", "x/OmbrelJavaRuntime.jdk/Contents/Home/bin/java",
                          "opt/jdk/bin/javac", "opt/jdk/bin/JAVA", "data/java/21/bin/java", "outside/bin/java"}) {
      touch(root_ / f);
    }
    stdfs::create_directories(root_ / "empty");
  }
  // Creates the parents too, so a test can name a file in a layout that is not there yet, as
  // ManagedAliases does with Contents/Home/bin.
  static void touch(const stdfs::path& p) {
    stdfs::create_directories(p.parent_path());
    ov::test::write_file(p, "#!/bin/sh\n");
  }
  ov::test::TempDir tmp_;
  stdfs::path root_;
  stdfs::path managed_;
};

TEST_F(JavaPaths, ConfiguredPathTable) {
  using Opt = std::optional<std::string>;
  // Nothing exists at this path in the tree. The row using it passes because managed_ is also
  // given to the validation, which maps the alias to managed_/bin/java.
  const stdfs::path alias = managed_ / "OmbrelJavaRuntime.app/Contents/MacOS/OmbrelJavaRuntime";
  // An empty want_error marks a row that must succeed. The second choice counts only when the
  // first is absent: none with plain/bin/java gives the second, while missing/java with plain
  // fails on missing/java.
  const struct {
    Opt first, second;
    std::string want_path;  // empty when it fails
    std::string want_error;
  } cases[] = {
      {{}, {}, "", kNoPath},
      {"", (root_ / "plain").string(), "", kNoPath},
      {" \t\u3000", (root_ / "plain").string(), "", kNoPath},  // a blank first choice never falls back
      {{}, (root_ / "plain/bin/java").string(), (root_ / "plain/bin/java").string(), ""},
      {(root_ / "plain").string(), {}, (root_ / "plain/bin/java").string(), ""},
      {(root_ / "plain/").string(), {}, (root_ / "plain/bin/java").string(), ""},
      {(root_ / "bundle").string(), {}, (root_ / "bundle/OmbrelJavaRuntime.jdk/Contents/Home/bin/java").string(), ""},
      {(root_ / "contents").string(), {}, (root_ / "contents/Contents/Home/bin/java").string(), ""},
      {(root_ / "empty").string(), {}, "", not_found(root_ / "empty/bin/java")},
      {(root_ / "x/Contents/Home/bin/java").string(), {},
       (root_ / "x/OmbrelJavaRuntime.jdk/Contents/Home/bin/java").string(), ""},
      {(root_ / "x/Contents/Home/lib/java").string(), {},
       (root_ / "x/OmbrelJavaRuntime.jdk/Contents/Home/bin/java").string(), ""},
      {(root_ / "x/contents/Home/bin/java").string(), {}, "", not_found(root_ / "x/contents/Home/bin/java")},
      {alias.string(), {}, (managed_ / "bin/java").string(), ""},
      {(root_ / "opt/jdk/bin/javac").string(), {}, "", not_java(root_ / "opt/jdk/bin/javac")},
      {(root_ / "opt/jdk/bin/JAVA").string(), {}, (root_ / "opt/jdk/bin/JAVA").string(), ""},
      {(root_ / "missing/java").string(), (root_ / "plain").string(), "", not_found(root_ / "missing/java")},
  };
  for (const auto& c : cases) {
    const auto got = validate_configured_java_path(c.first, c.second, managed_);
    const std::string label = c.first.value_or("<none>") + " | " + c.second.value_or("<none>");
    // The ASSERT in either branch guards the access after it: reading the path of a failure, or
    // the error of a success, would not be valid.
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << label << ": " << got.error().text();
      // Compared as text because path equality works by components and would accept a doubled
      // separator; the "plain/" row must give exactly plain/bin/java.
      EXPECT_EQ(got->string(), c.want_path) << label;
    } else {
      ASSERT_FALSE(got) << label << " gave " << got->string();
      EXPECT_EQ(got.error().text(), c.want_error) << label;
    }
  }
}

TEST_F(JavaPaths, ManagedAliases) {
  const stdfs::path launcher_alias = "OmbrelJavaRuntime.app/Contents/MacOS/OmbrelJavaRuntime";
  stdfs::create_directory_symlink(managed_, root_ / "via-link");
  // The launcher alias through either spelling of the folder, repeated separators and "." included.
  EXPECT_EQ(managed_java_executable(managed_ / launcher_alias, managed_), managed_ / "bin/java");
  EXPECT_EQ(managed_java_executable(stdfs::path(managed_.string() + "//./") / launcher_alias, managed_),
            managed_ / "bin/java");
  // The result is built on the managed folder as the caller spelled it: the alias comes in under
  // the canonical path, the answer goes out under via-link.
  EXPECT_EQ(managed_java_executable(stdfs::canonical(managed_) / launcher_alias, root_ / "via-link"),
            root_ / "via-link/bin/java");
  // The home alias is searched only while it does not exist itself.
  EXPECT_EQ(managed_java_executable(managed_ / "Contents/Home/bin/java", managed_), managed_ / "bin/java");
  // This file changes both lookups that follow. The home alias now exists, so it is no longer
  // redirected, and the launcher alias finds this layout before bin/java.
  touch(managed_ / "Contents/Home/bin/java");
  EXPECT_EQ(managed_java_executable(managed_ / "Contents/Home/bin/java", managed_), std::nullopt);
  // A layout that exists wins in the search order.
  EXPECT_EQ(managed_java_executable(managed_ / launcher_alias, managed_), managed_ / "Contents/Home/bin/java");
  // Anything else, or a missing managed folder, yields nothing.
  EXPECT_EQ(managed_java_executable(managed_ / "bin/java", managed_), std::nullopt);
  EXPECT_EQ(managed_java_executable(root_ / "nowhere" / launcher_alias, root_ / "nowhere"), std::nullopt);
}

TEST_F(JavaPaths, ManagedLayoutLinkingOutsideIsSkipped) {
  const stdfs::path alias = managed_ / "OmbrelJavaRuntime.app/Contents/MacOS/OmbrelJavaRuntime";
  // The regular file has to go first, because create_symlink throws when the name is taken.
  stdfs::remove(managed_ / "bin/java");
  stdfs::create_symlink(root_ / "outside/bin/java", managed_ / "bin/java");
  // bin/java can be opened through its link, but its target lies outside managed_, and no other
  // layout exists yet to take its place.
  EXPECT_EQ(managed_java_executable(alias, managed_), std::nullopt);
  // A link that stays inside is fine; a folder at a layout's place is not a regular file.
  stdfs::create_directories(managed_ / "OmbrelJavaRuntime.jdk/Contents/Home/bin/java");
  touch(managed_ / "real/java");
  stdfs::create_directories(managed_ / "Contents/Home/bin");
  stdfs::create_symlink(managed_ / "real/java", managed_ / "Contents/Home/bin/java");
  // Three layouts now compete: a folder, a link leading outside and a link staying inside. The
  // last one is chosen, and the result is the link's own path rather than real/java.
  EXPECT_EQ(managed_java_executable(alias, managed_), managed_ / "Contents/Home/bin/java");
}

TEST_F(JavaPaths, InsideManagedRuntime) {
  // By name this link lies outside managed_, but it resolves to a file within, and that is what
  // decides.
  stdfs::create_symlink(managed_ / "bin/java", root_ / "link-in");
  // "21b" begins with the same text as "21", so a plain string prefix test would wrongly count its
  // java as inside.
  stdfs::create_directories(root_ / "data/java/21b/bin");
  touch(root_ / "data/java/21b/bin/java");
  EXPECT_TRUE(is_inside_managed_runtime(managed_ / "bin/java", managed_));
  EXPECT_TRUE(is_inside_managed_runtime(root_ / "link-in", managed_));
  EXPECT_TRUE(is_inside_managed_runtime(managed_, managed_));
  EXPECT_FALSE(is_inside_managed_runtime(root_ / "data/java/21b/bin/java", managed_));
  EXPECT_FALSE(is_inside_managed_runtime(root_ / "outside/bin/java", managed_));
  // A path that cannot be found gives false, whether the missing one is the managed folder here or
  // the file in the next check.
  EXPECT_FALSE(is_inside_managed_runtime(managed_ / "bin/java", root_ / "nowhere"));
  EXPECT_FALSE(is_inside_managed_runtime(managed_ / "bin/missing", managed_));
}

TEST_F(JavaPaths, MicrophonePreparationOnlyLogs) {
  // Must exist before the calls whose messages it is to hold. Both calls return the path
  // unchanged, so the log is what tells the managed case from the outside one.
  ov::log::Capture capture;
  EXPECT_EQ(prepare_managed_java_microphone(root_ / "outside/bin/java", managed_).value(), root_ / "outside/bin/java");
  EXPECT_FALSE(capture.contains(ov::log::Level::Debug, "Managed Java microphone preparation completed ("));
  EXPECT_EQ(prepare_managed_java_microphone(managed_ / "bin/java", managed_).value(), managed_ / "bin/java");
  EXPECT_TRUE(capture.contains(ov::log::Level::Debug, "Managed Java microphone preparation completed ("));
}

TEST(JavaNames, ExecutableNameTable) {
  // Case is ignored and a trailing separator is dropped, but blanks are not trimmed. The
  // windowless name counts only with its suffix: "javaw.exe" is accepted, "javaw" is not.
  const struct {
    const char* path;
    bool java;
  } cases[] = {
      {"java", true},       {"/opt/jdk/bin/JAVA", true}, {"java.exe", true}, {"C/javaw.exe", true},
      {"JaVaW.ExE", true},  {"bin/java/", true},         {"javaw", false},   {"java8", false},
      {"javac", false},     {"", false},                 {"/", false},       {"bin/..", false},
      {"\xff" "java", false}, {"java ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_java_executable_name(c.path), c.java) << c.path;
  EXPECT_TRUE(is_colon(':'));
  EXPECT_FALSE(is_colon(';'));
}

TEST(JavaNames, SiblingJoin) {
  // The last component is replaced, not extended: "/a/b/21" loses "21" and gains ".old-1", with or
  // without a trailing slash. The root has nothing to lose, so the name goes below it, and a bare
  // "21" leaves just the new name.
  EXPECT_EQ(resolve_path_join("/a/b/21", ".old-1"), "/a/b/.old-1");
  EXPECT_EQ(resolve_path_join("/a/b/21/", ".old-1"), "/a/b/.old-1");
  EXPECT_EQ(resolve_path_join("/", "x"), "/x");
  EXPECT_EQ(resolve_path_join("", "x"), "x");
  EXPECT_EQ(resolve_path_join("21", "x"), "x");
}

}  // namespace
