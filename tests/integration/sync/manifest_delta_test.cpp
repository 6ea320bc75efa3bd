// The manifest delta against the stand-in: bodies, statuses, a dropped connection, a foreign host, the URL
// and every log line.
#include "sync/manifest_delta.hpp"

#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "fixtures/https_stand_in.hpp"
#include "platform/log/log.hpp"

namespace {

using ov::log::Level;
using ov::test::HttpsStandIn;
using Paths = std::set<std::string>;

// The index is not checked against the list. The tests below use 1, whose delta requests are
// answered, and 4, whose delta request is refused.
const std::string& host(std::size_t i) { return ov::build_settings().trusted_hosts[i]; }

// The one record of the delta's target, as "LEVEL message".
std::string only_line(const ov::log::Capture& capture) {
  // Records are joined with a newline, so a second record of this target breaks the exact
  // comparisons instead of going unnoticed.
  std::string out;
  for (const auto& r : capture.records()) {
    if (r.target != ov::log::kCommands) continue;
    out += (out.empty() ? "" : "\n") + std::string(r.level == Level::Warn ? "WARN " : "INFO ") + r.message;
  }
  return out;
}

TEST(ManifestDelta, AnswersAndLogLines) {
  HttpsStandIn server;
  struct Case {
    const char* name;
    nlohmann::json route;
    // The pair holds the paths to fetch, then those to remove; nullopt means the fetch gives no
    // delta and the caller falls back to a full sync.
    std::optional<std::pair<Paths, Paths>> delta;
    std::string line;
  };
  const auto respond = [](int status, std::string body) {
    return nlohmann::json{{"action", "respond"}, {"status", status}, {"body", body}};
  };
  const std::string illisible = "INFO Delta illisible — full sync (fail-soft): ";
  // In "backslash added", the JSON path mods\a.jar becomes mods/a.jar and merges with the modified
  // entry, while {} contributes an empty path, so the line counts 2. Parse errors pin the column:
  // in "repeated data" the second key closes at column 19.
  const Case cases[] = {
      {"null data", respond(200, R"( {"data":null,"x":1} )"), std::pair{Paths{}, Paths{}},
       "INFO Delta appliqué: 0 fichier(s) à (re)télécharger, 0 à supprimer."},
      {"no data", respond(200, "{}"), std::pair{Paths{}, Paths{}},
       "INFO Delta appliqué: 0 fichier(s) à (re)télécharger, 0 à supprimer."},
      {"backslash added",
       respond(200, R"({"data":{"added":[{"path":"mods\\a.jar","x":2}],"modified":[{"path":"mods/a.jar"},{}]}})"),
       std::pair{Paths{"mods/a.jar", ""}, Paths{}},
       "INFO Delta appliqué: 2 fichier(s) à (re)télécharger, 0 à supprimer."},
      {"removed", respond(200, R"({"data":{"removed":[{"path":"old\\b.jar"},{"path":"old/b.jar"}]}})"),
       std::pair{Paths{}, Paths{"old/b.jar"}},
       "INFO Delta appliqué: 0 fichier(s) à (re)télécharger, 1 à supprimer."},
      {"null removed", respond(200, R"({"data":{"removed":null}})"), std::nullopt,
       illisible + "invalid type: null, expected a sequence at line 1 column 23"},
      {"repeated data", respond(200, R"({"data":null,"data":null})"), std::nullopt,
       illisible + "duplicate field `data` at line 1 column 19"},
      {"repeated path", respond(200, R"({"data":{"added":[{"path":"a","path":"b"}]}})"), std::nullopt,
       illisible + "duplicate field `path` at line 1 column 36"},
      {"trailing text", respond(200, R"({"data":null} x)"), std::nullopt,
       illisible + "trailing characters at line 1 column 15"},
      {"204", respond(204, ""), std::nullopt, illisible + "EOF while parsing a value at line 1 column 0"},
      {"404", respond(404, "no"), std::nullopt, "INFO Delta 404 — full sync (fail-soft)."},
      {"500", respond(500, "no"), std::nullopt, "INFO Delta HTTP 500 Internal Server Error — full sync (fail-soft)."},
      {"dropped", nlohmann::json{{"action", "drop"}}, std::nullopt, "INFO Delta indisponible (réseau) — full sync: "},
  };
  // The base carries a path of its own, yet the route below answers at /api/manifest/delta, so the
  // fetch must replace that path.
  const std::string base = HttpsStandIn::url(host(1), "/launcher/v2/");
  for (const Case& c : cases) {
    nlohmann::json route = c.route;
    route["path"] = "/api/manifest/delta";
    server.set_routes(nlohmann::json::array({route}));
    // A new capture for each case keeps the previous case's records out of the comparison.
    ov::log::Capture capture;
    const auto delta = ov::fetch_manifest_delta(base, "1.4.0 beta+2", "linux-x64");
    // This must stop the test on a mismatch, because the block below dereferences c.delta as soon
    // as a delta came back.
    ASSERT_EQ(delta.has_value(), c.delta.has_value()) << c.name;
    if (delta) {
      EXPECT_EQ(delta->to_fetch, c.delta->first) << c.name;
      EXPECT_EQ(delta->to_remove, c.delta->second) << c.name;
    }
    // These two compare only the start of the line; for the dropped connection, the network
    // error's own text follows and is not pinned.
    if (std::string(c.name) == "dropped" || std::string(c.name) == "204") {
      EXPECT_EQ(only_line(capture).rfind(c.line, 0), 0u) << c.name << ": " << only_line(capture);
    } else {
      EXPECT_EQ(only_line(capture), c.line) << c.name;
    }
  }
  const auto log = server.requests();
  ASSERT_FALSE(log.empty());
  // The space and the plus in "1.4.0 beta+2" must arrive as %20 and %2B, since a bare plus in a
  // query can be read as a space.
  EXPECT_EQ(log[0]["path"], "/api/manifest/delta?from=1.4.0%20beta%2B2&platform=linux-x64");
  EXPECT_EQ(log[0]["host"], host(1));
}

TEST(ManifestDelta, UrlAndForeignHost) {
  HttpsStandIn server;
  // The letter é is two bytes in UTF-8, C3 A9, and each is escaped separately. The base's /v2/x/
  // is dropped.
  EXPECT_EQ(ov::manifest_delta_url("https://api.example/v2/x/", "é", "linux-x64"),
            "https://api.example/api/manifest/delta?from=%C3%A9&platform=linux-x64");
  EXPECT_EQ(ov::manifest_delta_url("https://api.example//", "1", "a b"),
            "https://api.example/api/manifest/delta?from=1&platform=a%20b");

  ov::log::Capture capture;
  // The warning shows the delta URL that was built, not the base: /pack/ does not appear in it.
  const std::string foreign = "https://evil.example/api/manifest/delta?from=1&platform=linux-x64";
  EXPECT_FALSE(ov::fetch_manifest_delta("https://evil.example/pack/", "1", "linux-x64"));
  // Being in trusted_hosts is not enough: the entry at index 4 is refused for the delta as well.
  EXPECT_FALSE(ov::fetch_manifest_delta(HttpsStandIn::url(host(4), "/"), "1", "linux-x64"));
  EXPECT_EQ(only_line(capture), "WARN Delta refusé (hôte hors whitelist): " + foreign +
                                    "\nWARN Delta refusé (hôte hors whitelist): " +
                                    HttpsStandIn::url(host(4), "/api/manifest/delta?from=1&platform=linux-x64"));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
