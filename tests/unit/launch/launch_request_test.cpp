// The launch request records as the page sends them: defaults, refusals, the array form, the answer's order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "launch/launch_request.hpp"
#include "platform/json/from_nlohmann.hpp"

namespace {

using nlohmann::json;
using ov::launch::LaunchRequest;

// `OV_TEST_SOURCE_DIR` comes from the build, so the fixture is found from any working directory.
// If the file cannot be opened the text is empty and parsing throws, which fails the calling test.
json signed_manifest() {
  std::ifstream in(std::string(OV_TEST_SOURCE_DIR) + "/tests/fixtures/manifest/signed_manifest.json");
  std::stringstream s;
  s << in.rdbuf();
  return json::parse(s.str());
}

// Leaves out the keys whose defaults the first test checks. Adding one of them here would make
// those checks prove nothing.
json request() {
  return {{"installPath", "/games/ov"},
          {"profile", {{"id", "p"}, {"name", "Main"}, {"gameDir", "/games/ov"}, {"createdAt", "2026-01-01"}}},
          {"manifest", signed_manifest()},
          {"auth",
           {{"mode", "microsoft"},
            {"username", "Steve"},
            {"uuid", "u"},
            {"sessionToken", "x"},
            {"encrypted", true}}}};
}

// Converts to the project's own JSON value first, so the record reader under test does the
// reading, not nlohmann's conversions.
ov::Result<LaunchRequest> read(const json& v) { return ov::json::read_value<LaunchRequest>(ov::json::from_nlohmann(v)); }

TEST(LaunchRequestRecord, DefaultsAndRefusals) {
  auto r = read(request());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->jvm_optimized);
  EXPECT_EQ(r->performance_profile, ov::PerformanceProfile::Standard);
  EXPECT_TRUE(r->extra_jvm_args.empty());
  EXPECT_TRUE(r->profile.jvm_args.empty());
  EXPECT_EQ(r->auth.offline_username, "");
  EXPECT_FALSE(r->manifest_raw);

  struct Case {
    const char* name;
    json value;
    // A fragment to search for, so the rest of the message may change.
    std::string error_part;
  };
  // Null is accepted for optional keys such as `javaPath`, but refused for keys that have a
  // default: those may be absent, not null.
  json nulls = request();
  nulls["javaPath"] = nullptr;
  nulls["manifestRaw"] = nullptr;
  // Most rows start from a valid request and break one thing, so the expected error can have only
  // one cause.
  const Case refusals[] = {
      {"every required key missing", json::object(), "missing field `installPath`"},
      {"null for a defaulted flag", [] { json v = request(); v["jvmOptimized"] = nullptr; return v; }(), "invalid type: null"},
      {"null for the default list", [] { json v = request(); v["extraJvmArgs"] = nullptr; return v; }(), "invalid type: null"},
      {"unknown profile", [] { json v = request(); v["performanceProfile"] = "ultra"; return v; }(), "ultra"},
      {"auth without uuid", [] { json v = request(); v["auth"].erase("uuid"); return v; }(), "missing field `uuid`"},
      {"a text", "x", "struct LaunchRequest"},
  };
  for (const auto& c : refusals) {
    auto bad = read(c.value);
    ASSERT_FALSE(bad) << c.name;
    EXPECT_NE(bad.error().text().find(c.error_part), std::string::npos) << c.name << ": " << bad.error().text();
  }
  auto with_nulls = read(nulls);
  ASSERT_TRUE(with_nulls) << with_nulls.error().text();
  EXPECT_FALSE(with_nulls->java_path);

  // Read from text because an nlohmann object holds one value per key: the repeated `mode` would
  // be gone before the reader saw it.
  auto twice = ov::json::read_text<ov::launch::AuthState>(R"({"mode":"x","mode":"y","username":"a","uuid":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().text().find("duplicate field `mode`"), std::string::npos) << twice.error().text();
}

TEST(LaunchRequestRecord, ArrayFormFromFiveToTwelveFields) {
  const json r = request();
  // Position replaces the key name, so the order matters. The fourth slot must be present, even as
  // null, to put `auth` in the fifth.
  json five = json::array({r["installPath"], r["profile"], r["manifest"], nullptr, r["auth"]});
  auto read_five = read(five);
  ASSERT_TRUE(read_five) << read_five.error().text();
  EXPECT_TRUE(read_five->jvm_optimized);
  json four = five;
  // Removes `auth`, the last required value.
  four.erase(4);
  EXPECT_FALSE(read(four));
  json twelve = five;
  // Seven more values fill positions six to twelve; `false` lands in the tenth, the optimisation
  // flag.
  for (const json& v : {json("/usr/bin/java"), json(512), json(4096), json::array({"-Dx"}), json(false),
                        json("lowEnd"), json("fr_fr")})
    twelve.push_back(v);
  auto read_twelve = read(twelve);
  ASSERT_TRUE(read_twelve) << read_twelve.error().text();
  EXPECT_FALSE(read_twelve->jvm_optimized);
  EXPECT_EQ(read_twelve->performance_profile, ov::PerformanceProfile::LowEnd);
  EXPECT_EQ(read_twelve->game_language, "fr_fr");
  // A thirteenth value is refused, not ignored.
  twelve.push_back(1);
  EXPECT_FALSE(read(twelve));
}

TEST(LaunchRequestRecord, ResultMembersInOrder) {
  // Compared as text, since comparing parsed objects would not show a change in member order.
  EXPECT_EQ(ov::launch::to_json(ov::launch::LaunchResult{42, "/logs/minecraft-x.log", false}).dump(),
            R"({"pid":42,"logPath":"/logs/minecraft-x.log","gameLanguageApplied":false})");
}

}  // namespace
