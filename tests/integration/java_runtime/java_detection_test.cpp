// Detection of Java runtimes: the candidate walk over injected inputs, and the command in this machine's
// real environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/java/fake_jdk.hpp"
#include "java_runtime/detection.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace ov::java_runtime;
using ov::test::FakeJava;
using nlohmann::ordered_json;

const std::string kNoRuntime =
    "Aucun runtime Java 21 utilisable détecté. Le launcher l'installera automatiquement au prochain lancement.";

ordered_json entry(const std::string& path, const std::string& version, ordered_json major, ordered_json arch,
                   const char* source, bool exists, bool recommended = false) {
  return {{"path", path},     {"version", version}, {"major", major},   {"architecture", arch},
          {"compatibleArchitecture", true},        {"source", source}, {"exists", exists},
          {"recommended", recommended}};
}

class JavaDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    jdk21_ = ov::test::make_fake_jdk(root_ / "jdk21");
    jdk17_ = ov::test::make_fake_jdk(root_ / "jdk17", {.kind = FakeJava::Version17});
    jdk21b_ = ov::test::make_fake_jdk(root_ / "jdk21b");
    stdfs::create_directories(root_ / "links");
    stdfs::create_symlink(jdk21_, root_ / "links/java");
    for (const char* name : {"odd/javaw.exe", "odd/JAVA", "odd/java8"}) {
      ov::test::write_file(root_ / name, "#!/bin/sh\necho 'java.version = 21.0.1' >&2\necho 'os.arch = sparc'\n");
      ::chmod((root_ / name).c_str(), 0755);
    }
    managed_ = root_ / "data/java/21";
    ov::test::make_fake_jdk(managed_);
  }
  JavaDetectionReport run(DetectionInputs in) {
    in.cache = &cache_;
    if (in.managed_dir.empty()) in.managed_dir = managed_;
    return detect_java_runtimes(in);
  }
  ov::test::TempDir tmp_;
  JavaProbeCache cache_;
  stdfs::path root_, jdk21_, jdk17_, jdk21b_, managed_;
};

TEST_F(JavaDetection, CandidateWalkTable) {
  const std::string r = root_.string();
  const ordered_json v21 = 21, v17 = 17, x64 = "x86_64", null = nullptr;
  const auto e21 = [&](const std::string& p, const char* src, bool rec) {
    return entry(p, "21.0.5", v21, x64, src, true, rec);
  };
  const struct {
    const char* name;
    DetectionInputs in;
    ordered_json runtimes;
    bool message;
  } cases[] = {
      {"nothing anywhere: fixed paths missing, message",
       {.fixed_paths = {root_ / "usr/bin/java", root_ / "usr/local/bin/java"}},
       {entry(r + "/usr/bin/java", "not found", null, null, "custom", false),
        entry(r + "/usr/local/bin/java", "not found", null, null, "custom", false)},
       true},
      {"blank configured path adds nothing",
       {.configured_path = "   "},
       ordered_json::array(),
       true},
      {"configured folder, then the same executable through PATH and a fixed link",
       {.configured_path = r + "/jdk21", .path = r + "/jdk21/bin", .fixed_paths = {root_ / "links/java"}},
       {e21(r + "/jdk21/bin/java", "configured", true)},
       false},
      {"an empty JAVA_HOME is an empty path",
       {.java_home = ""},
       {entry("", "not found", null, null, "javaHome", false)},
       true},
      {"JAVA_HOME folder",
       {.java_home = r + "/jdk17"},
       {entry(r + "/jdk17/bin/java", "17.0.15", v17, x64, "javaHome", true)},
       true},
      {"PATH pieces in order, an empty piece is java in the working folder",
       {.path = r + "/nowhere::" + r + "/jdk17/bin:" + r + "/jdk21b/bin:" + r + "/jdk21/bin:"},
       {entry(r + "/nowhere/java", "not found", null, null, "path", false),
        entry("java", "not found", null, null, "path", false),
        entry(r + "/jdk17/bin/java", "17.0.15", v17, x64, "path", true), e21(r + "/jdk21b/bin/java", "path", true),
        e21(r + "/jdk21/bin/java", "path", false)},
       false},
      {"a link reached first keeps its own text and source",
       {.path = r + "/links", .fixed_paths = {jdk21_}},
       {e21(r + "/links/java", "path", true)},
       false},
      {"names: javaw.exe and JAVA probed, java8 refused, an unknown architecture still recommended",
       {.configured_path = r + "/odd/java8", .path = r + "/odd", .fixed_paths = {root_ / "odd/javaw.exe", root_ / "odd/JAVA"}},
       {entry(r + "/odd/java8", "exécutable Java non reconnu", null, null, "configured", true),
        entry(r + "/odd/java", "not found", null, null, "path", false),
        entry(r + "/odd/javaw.exe", "21.0.1", v21, null, "custom", true, true),
        entry(r + "/odd/JAVA", "21.0.1", v21, null, "custom", true)},
       false},
      {"invalid UTF-8 in JAVA_HOME and PATH: ignored as unset",
       {.java_home = r + "/jdk21\xff", .path = r + "/jdk21/bin:\xc3(", .fixed_paths = {}},
       ordered_json::array(),
       true},
      {"an existing file not named like Java",
       {.fixed_paths = {root_ / "jdk21/release"}},
       {entry(r + "/jdk21/release", "exécutable Java non reconnu", null, null, "custom", true)},
       true},
      {"the managed launcher alias maps onto the managed runtime",
       {.configured_path = r + "/data/java/21/OmbrelJavaRuntime.app/Contents/MacOS/OmbrelJavaRuntime"},
       {e21(r + "/data/java/21/bin/java", "configured", true)},
       false},
  };
  for (const auto& c : cases) {
    const JavaDetectionReport report = run(c.in);
    const ordered_json got = to_json(report);
    ordered_json want = {{"runtimes", c.runtimes},
                         {"configuredPath", c.in.configured_path ? ordered_json(*c.in.configured_path) : null},
                         {"autoInstallSupported", true},
                         {"message", c.message ? ordered_json(kNoRuntime) : null}};
    EXPECT_EQ(got.dump(), want.dump()) << c.name;
  }
}

TEST_F(JavaDetection, UnprobeableExecutableIsUnknown) {
  const stdfs::path broken = ov::test::make_fake_jdk(root_ / "broken", {.kind = FakeJava::Exit1});
  const JavaDetectionReport report = run({.fixed_paths = {broken}});
  ASSERT_EQ(report.runtimes.size(), 1u);
  EXPECT_EQ(to_json(report.runtimes[0]).dump(),
            entry(broken.string(), "unknown", nullptr, nullptr, "custom", true).dump());
}

TEST_F(JavaDetection, CommandInTheRealEnvironment) {
  ov::Context ctx(ov::build_settings(), {.data_dir = root_ / "xdg"});
  const auto answer = ov::commands::invoke_in_process(
      ctx, "detect_java_runtimes", R"({"request":{"configuredPath":")" + jdk21_.string() + R"("}})");
  ASSERT_TRUE(answer) << answer.error();
  const nlohmann::ordered_json& report = *answer;
  EXPECT_EQ(report.size(), 4u);
  EXPECT_EQ(report.at("configuredPath"), jdk21_.string());
  EXPECT_EQ(report.at("autoInstallSupported"), true);
  EXPECT_TRUE(report.at("message").is_null());
  const nlohmann::ordered_json& runtimes = report.at("runtimes");
  ASSERT_FALSE(runtimes.empty());
  EXPECT_EQ(runtimes[0].at("recommended"), true);
  EXPECT_EQ(runtimes[0].at("source"), "configured");
  int openjdk17 = 0;
  for (const nlohmann::ordered_json& r : runtimes) {
    EXPECT_EQ(r.size(), 8u);
    if (r.at("major") == 17 && r.at("version").get<std::string>().rfind("17.", 0) == 0) ++openjdk17;
  }
  EXPECT_EQ(openjdk17, 1) << report.dump(2);

  // A request the record reader refuses never reaches the walk.
  const auto bad = ov::commands::invoke_in_process(ctx, "detect_java_runtimes", R"({"request":{"configuredPath":5}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid args `request` for command `detect_java_runtimes`: invalid type: integer `5`", 0),
            0u)
      << bad.error();
}

}  // namespace
