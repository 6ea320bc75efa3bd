// One provider's JDK archive against the loopback stand-in: progress events, the failure table with its
// logs and removals, redirects, stalls and the overall bound.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <clocale>
#include <filesystem>

#include "fixtures/https_stand_in.hpp"
#include "java_runtime/archive_download.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/text/hex.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace ov::java_runtime;
using ov::test::HttpsStandIn;
using std::chrono::milliseconds;

const std::string kProvider = "Adoptium (Eclipse Temurin)";
const std::string kHost = "cdn.ombrel-vale.test";

std::string sha256_hex(const std::string& data) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return ov::text::to_hex_lower(d, 32);
}

ov::http::Url url(const std::string& path) {
  return ov::http::Url::parse(HttpsStandIn::url(kHost, path)).value();
}

class JavaDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = tmp_.path() / "java/cache/jdk-21-linux-x64.tar.gz";
    body_ = std::string(3 << 20, 'j');
    for (std::size_t i = 0; i < body_.size(); i += 4096) body_[i] = static_cast<char>(i / 4096);
    server_.write_file("jdk.tar.gz", body_);
  }
  tl::expected<void, DownloadFailure> fetch(const std::string& path, std::string sha,
                                            const DownloadLimits& limits = {}) {
    return fetch_verified_java_archive(emitter_, kProvider, url(path), 180000000, sha, archive_, limits);
  }
  stdfs::path part() const { return java_archive_part_path(archive_); }

  ov::test::TempDir tmp_;
  HttpsStandIn server_;
  stdfs::path archive_;
  std::string body_;
  std::vector<JavaDownloadProgress> events_;
  ProgressEmitter emitter_ = [this](const JavaDownloadProgress& p) -> ov::Status {
    events_.push_back(p);
    return {};
  };
};

TEST_F(JavaDownload, EventsWithAndWithoutLength) {
  EXPECT_EQ(part(), tmp_.path() / "java/cache/jdk-21-linux-x64.tar.part");
  // Leftovers of an earlier run are removed first.
  ov::test::write_file(part(), "stale");
  ov::test::write_file(archive_, "stale");
  server_.add_route({{"path", "/jdk.tar.gz"}, {"action", "file"}, {"chunk", 65536}, {"delay_ms", 20}});
  ov::log::Capture capture;
  ASSERT_TRUE(fetch("/jdk.tar.gz", sha256_hex(body_)));
  EXPECT_EQ(ov::test::read_file(archive_), body_);
  EXPECT_FALSE(stdfs::exists(part()));
  EXPECT_TRUE(capture.contains(ov::log::Level::Info, "SHA256 verified for " + kProvider));
  ASSERT_GE(events_.size(), 4u);
  EXPECT_EQ(to_json(events_.front()).dump(),
            R"j({"percentage":0.0,"downloaded":0,"total":180000000,"speed":0.0,"elapsed":0.0,"remaining":0.0,)j"
            R"j("status":"connecting","message":"Connexion à Adoptium (Eclipse Temurin)…",)j"
            R"j("provider":"Adoptium (Eclipse Temurin)"})j");
  const JavaDownloadProgress& last_down = events_[events_.size() - 2];
  EXPECT_EQ(last_down.message, "Téléchargement terminé.");
  EXPECT_EQ(last_down.downloaded, body_.size());
  EXPECT_EQ(last_down.total, body_.size());  // the declared length
  EXPECT_EQ(events_.back().status, "verifying");
  EXPECT_EQ(events_.back().message, "Vérification de l'intégrité…");
  EXPECT_EQ(events_.back().downloaded, 180000000u);
  const std::size_t during = events_.size() - 3;
  EXPECT_GE(during, 1u);
  for (std::size_t i = 1; i <= during; ++i) {
    EXPECT_EQ(events_[i].status, "downloading");
    EXPECT_EQ(events_[i].message->rfind("Téléchargement Java ", 0), 0u);
    EXPECT_NE(events_[i].message->find(" MB / 3.0 MB)"), std::string::npos) << *events_[i].message;
  }

  // Chunked, no length: the total is the vendor's size, so the percentage stays low.
  events_.clear();
  server_.set_routes({{{"path", "/jdk.tar.gz"}, {"action", "stream"}, {"file", "jdk.tar.gz"}}});
  ASSERT_TRUE(fetch("/jdk.tar.gz", sha256_hex(body_)));
  EXPECT_EQ(events_[events_.size() - 2].total, 180000000u);
}

// Moves by a fixed step at every reading.
class TickingClock final : public ov::runtime::Clock {
 public:
  explicit TickingClock(milliseconds step) : step_(step) {}
  time_point now() const override { return now_ += step_; }
  void sleep_for(duration) override {}

 private:
  milliseconds step_;
  mutable time_point now_{};
};

TEST(JavaDownloadMessage, PointNotComma) {
  std::setlocale(LC_ALL, "fr_FR.UTF-8");
  EXPECT_EQ(java_download_message(42.0, 80000000, 190526259), "Téléchargement Java 42% (76.3 MB / 181.7 MB)");
  EXPECT_EQ(java_download_message(0.4, 0, 0), "Téléchargement Java 0% (0.0 MB / 0.0 MB)");
  EXPECT_EQ(java_download_message(130.0, 1048576 * 13, 1048576 * 10), "Téléchargement Java 130% (13.0 MB / 10.0 MB)");
  std::setlocale(LC_ALL, "C");
}

TEST_F(JavaDownload, ProgressSpacing) {
  server_.add_route({{"path", "/jdk.tar.gz"}, {"action", "file"}, {"chunk", 16384}});
  // A clock that never moves: every piece comes less than 100 ms after the last event.
  ov::runtime::ManualClock frozen;
  std::vector<JavaDownloadProgress> seen;
  const ProgressEmitter emit = [&](const JavaDownloadProgress& p) -> ov::Status {
    seen.push_back(p);
    return {};
  };
  ASSERT_TRUE(download_java_archive(emit, kProvider, url("/jdk.tar.gz"), 1, part(), {.clock = &frozen}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].message, "Téléchargement terminé.");
  EXPECT_EQ(seen[1].elapsed, 0.0);
  // 60 ms per reading: an event every second piece, each computed from its own counts.
  seen.clear();
  TickingClock ticking(milliseconds(60));
  ASSERT_TRUE(download_java_archive(emit, kProvider, url("/jdk.tar.gz"), 1, part(), {.clock = &ticking}));
  ASSERT_GE(seen.size(), 3u);
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    const JavaDownloadProgress& p = seen[i];
    EXPECT_EQ(p.status, "downloading");
    EXPECT_EQ(p.total, body_.size());
    EXPECT_DOUBLE_EQ(p.percentage, static_cast<double>(p.downloaded) / static_cast<double>(body_.size()) * 100);
    EXPECT_DOUBLE_EQ(p.speed, static_cast<double>(p.downloaded) / p.elapsed);
    EXPECT_EQ(p.message, java_download_message(p.percentage, p.downloaded, p.total));
    if (i > 1) {
      EXPECT_GE(p.elapsed - seen[i - 1].elapsed, 0.1);
    }
  }
  EXPECT_EQ(seen.back().downloaded, body_.size());
}

TEST_F(JavaDownload, FailureTable) {
  server_.write_file("other.tar.gz", "different bytes");
  const std::string good = sha256_hex(body_);
  const struct {
    const char* name;
    nlohmann::json route;
    std::string sha;
    std::string reason;
    std::string log;
  } cases[] = {
      {"404", {{"path", "/missing.tar.gz"}, {"action", "respond"}, {"status", 404}}, good,
       kProvider + ": Download failed (" + kProvider + "): HTTP 404 Not Found", "Download failed (" + kProvider + "): Download failed"},
      {"corrupt bytes", {{"path", "/jdk.tar.gz"}, {"action", "file"}, {"corrupt", {5}}}, good,
       kProvider + ": échec de la vérification SHA-256", "SHA256 mismatch for " + kProvider},
      {"short chunked body", {{"path", "/jdk.tar.gz"}, {"action", "stream"}, {"body", "short"}}, good,
       kProvider + ": échec de la vérification SHA-256", "SHA256 mismatch for " + kProvider},
      {"no checksum", {{"path", "/jdk.tar.gz"}, {"action", "file"}}, "  ",
       kProvider + ": aucun checksum fourni (téléchargement non vérifié refusé)",
       "No checksum provided by " + kProvider + "; refusing unverified download"},
  };
  for (const auto& c : cases) {
    server_.set_routes(nlohmann::json::array({c.route}));
    ov::log::Capture capture;
    const auto got = fetch(c.route["path"].get<std::string>(), c.sha);
    ASSERT_FALSE(got) << c.name;
    EXPECT_FALSE(got.error().fatal);
    EXPECT_EQ(got.error().reason, c.reason) << c.name;
    EXPECT_TRUE(capture.contains(ov::log::Level::Error, c.log)) << c.name;
    EXPECT_FALSE(stdfs::exists(part())) << c.name;
    EXPECT_FALSE(stdfs::exists(archive_)) << c.name;
  }
  // Upper-case hexadecimal matches.
  server_.set_routes(nlohmann::json::array());
  std::string upper = good;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(fetch("/jdk.tar.gz", upper));
}

TEST_F(JavaDownload, FolderAtThePartNameAndUnwritableCache) {
  stdfs::create_directories(part() / "inside");
  ov::log::Capture capture;
  const auto got = fetch("/jdk.tar.gz", sha256_hex(body_));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().reason, kProvider + ": Cannot create temp file: Is a directory (os error 21)");
  EXPECT_TRUE(capture.contains(ov::log::Level::Error,
                               "Download failed (" + kProvider + "): Cannot create temp file: Is a directory"));
}

TEST_F(JavaDownload, RedirectsStallsAndTheOverallBound) {
  // Redirects to https are followed; one to http is refused.
  const std::string first = server_.add_redirect_chain({kHost}, "/hop", 3, HttpsStandIn::url(kHost, "/jdk.tar.gz"));
  ASSERT_TRUE(fetch_verified_java_archive(emitter_, kProvider, ov::http::Url::parse(first).value(), 1,
                                          sha256_hex(body_), archive_));
  server_.set_routes({{{"path", "/plain"}, {"action", "redirect"}, {"location", "http://" + kHost + "/jdk.tar.gz"}}});
  auto got = fetch("/plain", sha256_hex(body_));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().reason.rfind(kProvider + ": Download failed (" + kProvider + "): ", 0), 0u);
  EXPECT_NE(got.error().reason.find("non-https"), std::string::npos) << got.error().reason;
  // A stall after the head: a stream error once the shortened stall limit passes.
  server_.set_routes({{{"path", "/jdk.tar.gz"}, {"action", "file"}, {"stall_after", 1000}}});
  got = fetch("/jdk.tar.gz", sha256_hex(body_), {.stall = milliseconds(500)});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().reason.rfind(kProvider + ": Download error (" + kProvider + "): ", 0), 0u)
      << got.error().reason;
  EXPECT_FALSE(stdfs::exists(part()));
  // A slow body that keeps arriving (about 4.8 s) passes the stall limit but not a shortened overall bound; the
  // bound leaves a loaded machine time to send the head first.
  server_.set_routes({{{"path", "/jdk.tar.gz"}, {"action", "file"}, {"chunk", 65536}, {"delay_ms", 100}}});
  got = fetch("/jdk.tar.gz", sha256_hex(body_), {.stall = milliseconds(4000), .total = milliseconds(3000)});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().reason.rfind(kProvider + ": Download error (" + kProvider + "): ", 0), 0u)
      << got.error().reason;
  // A body past the size bound is refused.
  server_.set_routes(nlohmann::json::array());
  got = fetch("/jdk.tar.gz", sha256_hex(body_), {.max_bytes = 1 << 20});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().reason,
            kProvider + ": Download error (" + kProvider + "): archive de plus de 1048576 octets refusée");
  EXPECT_FALSE(stdfs::exists(part()));
}

TEST_F(JavaDownload, TricklingVendorEndsOnceTheWindowAveragesTooLow) {
  const DownloadLimits slow_window{.rate_window = milliseconds(1000), .min_rate = 64 * 1024};
  // About 50 KB/s: below the rate once a whole window has passed.
  server_.set_routes({{{"path", "/jdk.tar.gz"}, {"action", "file"}, {"chunk", 1024}, {"delay_ms", 20}}});
  auto got = fetch("/jdk.tar.gz", sha256_hex(body_), slow_window);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().reason, kProvider + ": Download error (" + kProvider +
                                    "): transfert trop lent (moins de 64 Kio/s en moyenne sur 1 s)");
  EXPECT_FALSE(stdfs::exists(part()));
  EXPECT_FALSE(stdfs::exists(archive_));
  // A transfer at full speed keeps up with the same window.
  server_.set_routes(nlohmann::json::array());
  got = fetch("/jdk.tar.gz", sha256_hex(body_), {.rate_window = milliseconds(50), .min_rate = 64 * 1024});
  ASSERT_TRUE(got) << got.error().reason;
}

TEST_F(JavaDownload, DeliveryFailures) {
  // "connecting" undelivered: the download fails with the delivery text; "verifying": fatal, the archive stays.
  for (const char* status : {"connecting", "verifying"}) {
    const ProgressEmitter failing = [&](const JavaDownloadProgress& p) -> ov::Status {
      if (p.status == status) return ov::fail("fenêtre fermée");
      return {};
    };
    const auto got = fetch_verified_java_archive(failing, kProvider, url("/jdk.tar.gz"), 1, sha256_hex(body_), archive_);
    ASSERT_FALSE(got);
    if (std::string(status) == "connecting") {
      EXPECT_FALSE(got.error().fatal);
      EXPECT_EQ(got.error().reason, kProvider + ": fenêtre fermée");
      EXPECT_FALSE(stdfs::exists(archive_));
    } else {
      EXPECT_TRUE(got.error().fatal);
      EXPECT_EQ(got.error().reason, "fenêtre fermée");
      EXPECT_TRUE(stdfs::exists(archive_));
    }
  }
}

}  // namespace
