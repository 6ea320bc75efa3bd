// The download of a missing asset index against the loopback stand-in of the publisher's hosts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "launch/asset_index.hpp"
#include "platform/log/log.hpp"
#include "platform/text/hex.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "fixtures/https_stand_in.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ov::test::HttpsStandIn;

// Drives the download of an asset index against a loopback HTTPS server that answers for several
// hosts. The fixture serves one small index and a few misbehaving routes, and wraps a URL and a
// digest into the version JSON from which the download takes both. The tests cover accepted hosts
// and digest spellings, cases that need no request, failures that must leave no file, and a link
// at the index path. The server's list of requests shows whether a refusal came before any
// traffic.
const std::string kIndex = R"({"objects":{"icons/icon_16x16.png":{"hash":"bdf48ef6","size":3665}}})";

// EVP_Digest stores the real length in n, 20 bytes for SHA-1, so only those are turned into 40 hex
// characters although the buffer fits the largest digest.
std::string sha1_of(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha1(), nullptr);
  return ov::text::to_hex_lower(d, n);
}

class AssetIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.write_file("v1/packages/17.json", kIndex);
    // The redirect leads to the valid index, so a client that followed it would succeed where a
    // failure is expected. "/cut.json" announces 4096 bytes but sends only the short index.
    // "/huge.json" needs huge.bin, which FailuresLeaveNoFile writes.
    server_.set_routes(json::array({
        {{"path", "/moved.json"}, {"action", "redirect"}, {"status", 301}, {"location", "/v1/packages/17.json"}},
        {{"path", "/missing.json"}, {"action", "respond"}, {"status", 404}, {"body", "no"}},
        {{"path", "/cut.json"}, {"action", "stream"}, {"body", kIndex}, {"content_length", 4096}},
        {{"path", "/huge.json"}, {"action", "stream"}, {"file", "huge.bin"}},
    }));
  }
  // A null digest leaves the key out. Other values go in unchanged, so a case can also offer a
  // number.
  json version(const std::string& url, const json& sha1) const {
    json index = {{"id", "17"}, {"url", url}};
    if (!sha1.is_null()) index["sha1"] = sha1;
    return {{"id", "1.21.1"}, {"assetIndex", index}};
  }
  static std::string url(const std::string& host, const std::string& path) { return HttpsStandIn::url(host, path); }
  ov::Status fetch(const json& v) const { return ov::launch::download_asset_index(index_path_, v); }

  HttpsStandIn server_;
  ov::test::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in that order. Its
  // parent folders do not exist yet, and the download has to create them.
  fs::path index_path_ = dir_.path() / "install/assets/indexes/17.json";
};

TEST_F(AssetIndex, AMissingIndexIsFetchedCheckedAndWritten) {
  struct Case {
    const char* name;
    std::string host;
    json sha1;
    bool warns;
  };
  std::string upper = sha1_of(kIndex);
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A digest is compared without regard to case or surrounding blanks. One that is blank, absent
  // or not a string counts as none: the index is accepted for its host, with a warning.
  const Case cases[] = {
      {"resource host, lowercase digest", "resources.game.test", sha1_of(kIndex), false},
      {"metadata host, uppercase digest with blanks", "piston-meta.publisher.test", " " + upper + "\n", false},
      {"maker host, blank digest", "cdn.ombrel-vale.test", "   ", true},
      {"Forge host, no digest", "maven.forge.test", nullptr, true},
      {"digest not a text", "launchermeta.publisher.test", 12, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An index that is already present is not fetched again, so each case needs a clean folder.
    fs::remove_all(dir_.path() / "install");
    ov::log::Capture capture;
    const std::string u = url(c.host, "/v1/packages/17.json");
    const auto result = fetch(version(u, c.sha1));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(ov::test::read_file(index_path_), kIndex);
    EXPECT_TRUE(capture.contains(ov::log::Level::Info, "Assets index téléchargé: " + index_path_.string()));
    // Compared with c.warns, so a warning in the cases with a usable digest fails the test too.
    EXPECT_EQ(capture.contains(ov::log::Level::Warn,
                               "assetIndex.sha1 absent du version JSON — index accepté sur la seule foi de l'hôte "
                               "allowlisté (" +
                                   u + ")."),
              c.warns);
  }
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["headers"]["user-agent"], "OmbrelValeLauncher/2.0.31");
}

TEST_F(AssetIndex, NothingIsRequestedForAPresentIndexOrAVersionWithoutOne) {
  // Neither the content nor the digest "00" fits, yet the call succeeds: a file that is present is
  // left alone and not checked.
  ov::test::write_file(index_path_, "stale, with a wrong digest");
  ov::log::Capture capture;
  EXPECT_TRUE(fetch(version(url("resources.game.test", "/v1/packages/17.json"), "00")));
  EXPECT_EQ(ov::test::read_file(index_path_), "stale, with a wrong digest");
  // With the file gone, the versions below are judged by their own content and not by its
  // presence.
  fs::remove(index_path_);
  for (const json& v : {json::array(), json{{"id", "x"}}, json{{"assetIndex", "text"}}, json{{"assetIndex", json::object()}},
                        json{{"assetIndex", {{"url", 5}}}}}) {
    // A version that names no usable URL counts as success with nothing to do, not as an error.
    EXPECT_TRUE(fetch(v)) << v.dump();
  }
  EXPECT_FALSE(ov::test::entry_exists(index_path_));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(AssetIndex, FailuresLeaveNoFile) {
  struct Case {
    std::string url;
    json sha1;
    std::string text;
  };
  const std::string good = url("resources.game.test", "/v1/packages/17.json");
  const std::string refused = "Hôte non autorisé pour l'index des assets — téléchargement refusé: ";
  // One byte above the limit, the smallest size that must be refused.
  server_.write_file("huge.bin", std::string(ov::launch::kAssetIndexMaxBytes + 1, 'x'));
  // "resources.game.test.evil.test" begins like an accepted host, so a prefix comparison would let
  // it pass. Plain http on an accepted host gets the same refusal. The digest short of its first
  // character must fail as a mismatch, although the rest is right.
  const Case cases[] = {
      {"http://resources.game.test/v1/packages/17.json", nullptr, refused + "http://resources.game.test/v1/packages/17.json"},
      {url("evil.test", "/v1/packages/17.json"), nullptr, refused + url("evil.test", "/v1/packages/17.json")},
      {"https://resources.game.test.evil.test/x", nullptr, refused + "https://resources.game.test.evil.test/x"},
      {url("resources.game.test", "/moved.json"), nullptr,
       "HTTP 301 Moved Permanently fetching assets index from " + url("resources.game.test", "/moved.json")},
      {url("resources.game.test", "/missing.json"), nullptr,
       "HTTP 404 Not Found fetching assets index from " + url("resources.game.test", "/missing.json")},
      {good, std::string(40, 'a'),
       "SHA-1 de l'index des assets invalide (attendu " + std::string(40, 'a') + ", obtenu " + sha1_of(kIndex) +
           ") — index rejeté (" + good + ")"},
      {good, sha1_of(kIndex).substr(1),
       "SHA-1 de l'index des assets invalide (attendu " + sha1_of(kIndex).substr(1) + ", obtenu " + sha1_of(kIndex) +
           ") — index rejeté (" + good + ")"},
      {url("resources.game.test", "/cut.json"), nullptr, "read body from " + url("resources.game.test", "/cut.json")},
      {url("resources.game.test", "/huge.json"), nullptr, "read body from " + url("resources.game.test", "/huge.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto before = server_.requests().size();
    const auto result = fetch(version(c.url, c.sha1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.text);
    EXPECT_FALSE(ov::test::entry_exists(index_path_));
    // A refused address must add no request; the other failures do reach the server.
    if (c.text.starts_with(refused)) {
      EXPECT_EQ(server_.requests().size(), before);
    }
  }
}

TEST_F(AssetIndex, ALinkAtTheIndexPathIsNotWrittenThrough) {
  fs::create_directories(index_path_.parent_path());
  const fs::path outside = dir_.path() / "outside.json";
  // The link's target does not exist, so a check that follows links would report the index as
  // missing. The write must then fail and not create the file outside.
  fs::create_symlink(outside, index_path_);
  EXPECT_FALSE(fetch(version(url("resources.game.test", "/v1/packages/17.json"), nullptr)));
  EXPECT_FALSE(ov::test::entry_exists(outside));
}

}  // namespace
