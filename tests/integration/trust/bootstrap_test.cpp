// The bootstrap manifest against the loopback launcher API: the envelope's cases, status and decoding faults,
// redirects, the body limit and the time-outs of head and body.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/https_stand_in.hpp"
#include "test_support/temp_dir.hpp"
#include "trust/bootstrap.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Holds the cases in which received data and answer could differ: a size of 2^64 - 1, which a
// signed or floating type would not keep, spaces around the digest, two unknown members, and
// "linux-x64" given twice.
constexpr const char* kData = R"({"version": "2.1.0", "url": "https://cdn.ombrel-vale.test/l.AppImage",
  "changelog": "Notes", "publishedAt": "2026-01-15", "size": 18446744073709551615, "sha256": " AB ",
  "platforms": ["linux-x64"], "critical": true, "ignored": {"x": [1]},
  "platformBuilds": {"linux-x64": {"url": "first", "sha256": "s", "size": 1},
                     "linux-arm64": {"url": "a", "sha256": "t", "size": 2, "extra": null},
                     "linux-x64": {"url": "second", "sha256": "s", "size": 3}}})";

struct Bootstrap : ::testing::Test {
  ov::test::HttpsStandIn server;
  // Declared before `ctx`, whose data folder it provides: members are built in this order and
  // destroyed in reverse, so the folder outlives the context.
  ov::test::TempDir dir;
  ov::Context ctx{ov::build_settings(), {.data_dir = dir.path()}};

  // The body is sent as it stands, valid JSON or not. Calling it again within a test changes the
  // answer for the requests that follow.
  void respond(std::string body, int status = 200) {
    server.set_routes(
        json::array({{{"path", "/api/updates"}, {"action", "respond"}, {"status", status}, {"body", body}}}));
  }
  // A success becomes the word "answered", so one string comparison covers both outcomes and an
  // unexpected success shows up as a wrong text.
  std::string fetch_error(std::chrono::milliseconds timeout = ov::kBootstrapTimeout) {
    auto r = ov::fetch_bootstrap_manifest(ov::build_settings().launcher_api_base, timeout);
    return r ? "answered" : r.error().text();
  }
};

TEST_F(Bootstrap, AnswersTheDataAsReceivedThroughTheDispatcher) {
  respond(std::string(R"({"success": true, "data": )") + kData + "}");
  const auto answer = ov::commands::invoke_in_process(ctx, "fetch_bootstrap_manifest", "{}");
  ASSERT_TRUE(answer) << answer.error();
  // Compared in member order: the record's own.
  EXPECT_EQ(answer->dump(), nlohmann::ordered_json::parse(R"({"version": "2.1.0",
      "url": "https://cdn.ombrel-vale.test/l.AppImage", "changelog": "Notes", "publishedAt": "2026-01-15",
      "size": 18446744073709551615, "sha256": " AB ", "platforms": ["linux-x64"], "critical": true,
      "platformBuilds": {"linux-arm64": {"url": "a", "sha256": "t", "size": 2},
                         "linux-x64": {"url": "second", "sha256": "s", "size": 3}}})").dump());

  auto m = ov::fetch_bootstrap_manifest(ov::build_settings().launcher_api_base);
  ASSERT_TRUE(m);
  // The first 40 characters are enough to show that the direct call's record is written in the
  // same member order.
  EXPECT_EQ(ov::bootstrap_manifest_to_json(*m).dump().substr(0, 40),
            R"({"version":"2.1.0","url":"https://cdn.om)");

  const auto requests = server.requests();
  // One request from the dispatcher and one from the direct call: the second is not answered from
  // a stored copy.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/api/updates");
  EXPECT_EQ(requests[0]["host"], "api.ombrel-vale.test");
  // No User-Agent header is sent at all, not even an empty one.
  EXPECT_FALSE(requests[0]["headers"].contains("user-agent"));
}

TEST_F(Bootstrap, EnvelopeAndDecodingFaultsHaveTheirTexts) {
  const std::string decode = "Erreur de lecture de la reponse serveur: error decoding response body: ";
  // Every member but platformBuilds, which may be left out. The cases below use it to tell a
  // missing member, which is answered, from one that is null, which is refused.
  const std::string without_builds = R"({"version": "v", "url": "u", "changelog": "", "publishedAt": "",
      "size": 0, "sha256": "", "platforms": [], "critical": false})";
  struct Case {
    std::string body;
    std::string error;  // "" when answered
  };
  // The whole envelope is decoded before `success` is looked at: with false, good data gives the
  // server's error but a data of 5 gives a decoding fault. A wrong type is reported where it is
  // met, so {"size": -1} names the size and not the members missing around it. Columns count from
  // 1: the repeated `success` ends at column 27.
  const std::vector<Case> cases = {
      {R"({"success": true, "data": null})", "Aucune donnee de mise a jour disponible"},
      {R"({"success": true})", "Aucune donnee de mise a jour disponible"},
      {std::string(R"({"success": false, "data": )") + kData + "}",
       "Le serveur a indique une erreur (success=false)"},
      {R"({"success": false, "data": 5})",
       decode + "invalid type: integer `5`, expected struct BootstrapManifest"},
      {R"({"data": null})", decode + "missing field `success` at line 1 column 14"},
      {R"({"success": true, "success": true})", decode + "duplicate field `success` at line 1 column 27"},
      {R"({"success": true, "data": )" + without_builds + "}", ""},
      {R"({"success": true, "data": )" + without_builds.substr(0, without_builds.size() - 1) +
           R"(, "platformBuilds": null})",
       decode + "invalid type: null, expected a map"},
      {R"({"success": true, "data": {"size": -1}})", decode + "invalid value: integer `-1`, expected u64"},
      {R"({"success": true, "data": {"size": 1.5}})",
       decode + "invalid type: floating point `1.5`, expected u64"},
      {R"({"success": true, "data": {"size": "1"}})", decode + R"(invalid type: string "1", expected u64)"},
      {"not json", decode + "expected ident at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    respond(c.body);
    const std::string got = fetch_error();
    if (c.error.empty()) {
      EXPECT_EQ(got, "answered");
    } else {
      // Only as much as the case gives is compared, so a case may leave out the position that
      // follows the fault.
      EXPECT_EQ(got.substr(0, c.error.size()), c.error) << got;
    }
  }
  respond(R"({"success": true, "data": )" + without_builds + "}");
  auto answered = ov::commands::invoke_in_process(ctx, "fetch_bootstrap_manifest", "");
  ASSERT_TRUE(answered);
  // Left out of the data, the builds are answered as an empty object, not as null and not as a
  // missing member. This call also shows that the command takes empty text for its arguments.
  EXPECT_EQ((*answered)["platformBuilds"], json::object());
}

TEST_F(Bootstrap, StatusesOutsideTwoHundredsAreRefusedByCodeAndReason) {
  // 204 is within the two hundreds and so passes the status check; what fails is decoding its
  // empty body.
  respond("", 204);
  EXPECT_EQ(
      fetch_error(),
      "Erreur de lecture de la reponse serveur: error decoding response body: EOF while parsing a value at "
      "line 1 column 0");
  // The body would decode, but the status is judged first. 599 has no registered reason, so a
  // fixed text stands in its place.
  respond(R"({"success": true})", 404);
  EXPECT_EQ(fetch_error(), "Le serveur a repondu avec le statut 404 Not Found");
  respond("", 599);
  EXPECT_EQ(fetch_error(), "Le serveur a repondu avec le statut 599 <unknown status code>");
}

TEST_F(Bootstrap, RedirectsStayOnHttpsAndTheBodyIsBounded) {
  server.set_routes(
      json::array({{{"path", "/api/updates"}, {"action", "redirect"}, {"location", "/api/v2/updates"}},
                   {{"path", "/api/v2/updates"}, {"action", "respond"}, {"body", R"({"success": true})"}}}));
  // This text comes from the second address's body, which proves that the relative redirect was
  // followed and its answer decoded.
  EXPECT_EQ(fetch_error(), "Aucune donnee de mise a jour disponible");

  // Host and path stay the same and only the scheme changes, so the scheme alone is the cause of
  // the refusal.
  server.set_routes(json::array({{{"path", "/api/updates"},
                                  {"action", "redirect"},
                                  {"location", "http://api.ombrel-vale.test/api/updates"}}}));
  EXPECT_EQ(fetch_error(),
            "Impossible de contacter le serveur de mise a jour: error following redirect to "
            "http://api.ombrel-vale.test/api/updates: redirect to a URL that is not https refused");

  // The padding alone is as long as the limit, so the JSON around it takes the body just over. The
  // body is well formed: without the limit, the answer would be the text for missing data.
  respond(R"({"success": true, "pad": ")" + std::string(ov::kBootstrapBodyLimit, 'x') + "\"}");
  EXPECT_EQ(fetch_error(),
            "Erreur de lecture de la reponse serveur: response body larger than 4194304 bytes");
}

TEST_F(Bootstrap, ALateHeadCannotContactALateBodyCannotBeRead) {
  server.set_routes(json::array({{{"path", "/api/updates"}, {"action", "stall"}}}));
  const std::string head = fetch_error(1500ms);
  // rfind from position 0 can match only at the very start, so this checks the beginning and
  // leaves the cause at the end open.
  EXPECT_EQ(head.rfind("Impossible de contacter le serveur de mise a jour: error sending request to "
                       "https://api.ombrel-vale.test/api/updates: ",
                       0),
            0u)
      << head;

  server.write_file("updates.json", R"({"success": true, "data": null})");
  // The head and the first 10 bytes arrive, then nothing more. The time-out therefore falls while
  // the body is read and gets the reading text, not the contact one.
  server.set_routes(json::array(
      {{{"path", "/api/updates"}, {"action", "file"}, {"file", "updates.json"}, {"stall_after", 10}}}));
  const std::string body = fetch_error(1500ms);
  EXPECT_EQ(body.rfind("Erreur de lecture de la reponse serveur: error reading response body from ", 0), 0u)
      << body;

  // A failed connection has the same opening as a late head; the reason after it is not compared.
  auto unreachable = ov::fetch_bootstrap_manifest("https://127.0.0.1:1", 5s);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().text().rfind("Impossible de contacter le serveur de mise a jour: ", 0), 0u);
}

}  // namespace
