// The vendor chain and the install command against the loopback stand-in: resolution bodies per vendor, the
// exact requests, failing over, and the command's reuse and provisioning rules.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/https_stand_in.hpp"
#include "fixtures/java/jdk_archive.hpp"
#include "java_runtime/install_command.hpp"
#include "java_runtime/provider_chain.hpp"
#include "platform/log/log.hpp"
#include "platform/text/hex.hpp"
#include "test_support/files.hpp"
#include "test_support/kill_child.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace ov::java_runtime;
using ov::test::HttpsStandIn;
using nlohmann::json;

// Runs two vendor resolvers and the install command for Java 21 against a loopback HTTPS server
// whose routes each test sets before it calls anything. The resolver tests feed JSON bodies and
// compare the outcome, flattened to one text. The install fixture builds on the resolver fixture:
// it packs fake JDKs, serves the archives and publishes their real digests through the same
// metadata routes. Its tests judge an install by the provider named in the answer, the sentinel
// file, the cache folder, the log and the requests the server recorded. The last test kills child
// processes at varied moments and checks that one later call repairs what they left.
const std::string kAdoptiumPath = "/v3/assets/latest/21/hotspot";
// Parameter order counts: AdoptiumBodies joins path, "?" and this string and compares the result
// with the recorded request, so a reordered but equivalent query fails.
const std::string kAdoptiumQuery =
    "architecture=x64&heap_size=normal&image_type=jdk&jvm_impl=hotspot&os=linux&page_size=1&project=jdk"
    "&release_type=ga&vendor=eclipse";
const std::string kAzulPath = "/metadata/v1/zulu/packages/";
// The "%2C" is the encoded comma between the two field names. The recorded path is compared in its
// encoded form.
const std::string kAzulQuery =
    "java_version=21&os=linux&arch=x86_64&archive_type=tar.gz&java_package_type=jdk&latest=true"
    "&release_status=ga&availability_types=CA&javafx_bundled=false&include_fields=sha256_hash%2Csize";
// Sixty-four hex digits, the length of a SHA-256 digest, so it passes as well formed. It serves
// the cases where no archive gets downloaded and hashed.
const std::string kSha(64, 'a');

// The install tests publish this value as the vendor's checksum so that verification can succeed.
// The digest has 32 bytes, which gives 64 hex characters.
std::string archive_sha256(const std::string& data) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return ov::text::to_hex_lower(d, 32);
}

// Makes one element of an Adoptium answer. Link, checksum and size are JSON values rather than
// strings or integers so that a case can pass null, a negative number or a fraction. The defaults
// describe an element the resolver accepts for linux/x64.
json adoptium(const json& link, const json& checksum, const json& size = 123, const std::string& os = "linux",
              const std::string& arch = "x64", const std::string& image = "jdk") {
  // Nested pairs that begin with a string become JSON objects, so these lists give objects and not
  // arrays.
  json package = {{"link", link}, {"checksum", checksum}, {"size", size}};
  return {{"binary", {{"package", package}, {"architecture", arch}, {"os", os}, {"image_type", image}}}};
}

// A caller's {21} becomes the JSON array [21]. Passing null for the version leaves the key out
// altogether, which the resolver treats differently from a key holding null: the first is skipped,
// the second refuses the whole answer.
json azul(const std::string& name, const json& version, const std::string& url, const json& sha, const json& size = 99) {
  json p = {{"download_url", url}, {"name", name}, {"sha256_hash", sha}, {"size", size}};
  if (!version.is_null()) p["java_version"] = version;
  return p;
}

// gtest builds a new fixture for each test, so routes, recorded requests and files do not carry
// over between tests. Inside one test the routes stay until set_routes replaces them.
class JavaProviders : public ::testing::Test {
 protected:
  // The body goes out as given, so a test can also send text the resolver must reject.
  void serve_adoptium(const std::string& body, int status = 200) {
    server_.add_route({{"path", kAdoptiumPath}, {"query", kAdoptiumQuery}, {"host", "api.adoptium.test"},
                       {"action", "respond"}, {"status", status}, {"body", body}});
  }
  void serve_azul(const std::string& body, int status = 200) {
    server_.add_route({{"path", kAzulPath}, {"query", kAzulQuery}, {"host", "api.azul.test"},
                       {"action", "respond"}, {"status", status}, {"body", body}});
  }
  const ov::BuildSettings& settings_ = ov::build_settings();
  HttpsStandIn server_;
  ov::test::TempDir tmp_;
};

TEST_F(JavaProviders, AdoptiumBodies) {
  const std::string good = "https://any.host.example/jdk.tar.gz";
  const struct {
    const char* name;
    json body;
    std::string want;  // "ok:<url>|<sha>|<size>" or the reason
  } cases[] = {
      {"first match wins, upper-case checksum", json::array({adoptium(good, std::string(64, 'A')), adoptium("https://b", kSha)}),
       "ok:" + good + "|" + std::string(64, 'A') + "|123"},
      {"no size: the default", json::array({adoptium(good, kSha, nullptr)}), "ok:" + good + "|" + kSha + "|180000000"},
      {"other os, arch or image skipped",
       json::array({adoptium("https://x", kSha, 1, "mac"), adoptium("https://x", kSha, 1, "linux", "aarch64"),
                    adoptium("https://x", kSha, 1, "linux", "x64", "jre")}),
       "Adoptium provided no verified JDK 21 archive for linux/x64"},
      {"empty array", json::array(), "Adoptium provided no verified JDK 21 archive for linux/x64"},
      {"http link", json::array({adoptium("http://x/jdk", kSha)}), "Adoptium provided no secure JDK download URL for linux/x64"},
      {"capital scheme", json::array({adoptium("HTTPS://x/jdk", kSha)}), "Adoptium provided no secure JDK download URL for linux/x64"},
      {"null link", json::array({adoptium(nullptr, kSha)}), "Adoptium provided no secure JDK download URL for linux/x64"},
      {"no checksum", json::array({adoptium(good, nullptr)}),
       "Adoptium provided no SHA-256 checksum for linux/x64; refusing unverified download"},
      {"checksum and a space", json::array({adoptium(good, kSha + " ")}),
       "Adoptium provided an invalid SHA-256 checksum for linux/x64; refusing unverified download"},
  };
  for (const auto& c : cases) {
    // The previous case's route answers the very same request, so it has to go before the next
    // body is served.
    server_.set_routes(json::array());
    serve_adoptium(c.body.dump());
    const auto got = resolve_adoptium_archive(settings_, "linux", "x64");
    const std::string text = got ? "ok:" + got->url + "|" + got->sha256 + "|" + std::to_string(got->size)
                                 : got.error().text();
    EXPECT_EQ(text, c.want) << c.name;
  }
  // Unreadable anywhere refuses the whole answer.
  for (const std::string& body :
       {json::array({adoptium(good, kSha), adoptium(good, kSha, 1.5e8)}).dump(),
        json::array({adoptium(good, kSha, -1)}).dump(), std::string(R"([{"binary":{},"binary":{}}])"),
        json::array({json{{"binary", {{"os", "linux"}}}}}).dump(), std::string("{}")}) {
    // The bodies are a fractional size behind a good first element (1.5e8 is a double and is
    // written as 150000000.0), a size of -1, a repeated "binary" key, a "binary" with only its os,
    // and an object where an array belongs. The first shows that an early match does not hide a
    // bad element behind it.
    server_.set_routes(json::array());
    serve_adoptium(body);
    const auto got = resolve_adoptium_archive(settings_, "linux", "x64");
    ASSERT_FALSE(got) << body;
    // rfind with position 0 can match only at the start, so this is a prefix test. The parser's
    // own wording after the colon is left open.
    EXPECT_EQ(got.error().text().rfind("Failed to parse Adoptium API response: ", 0), 0u) << got.error().text();
  }
  server_.set_routes(json::array());
  // "gone" is not JSON, yet the expected error speaks of the status, so the status must be judged
  // before the body is parsed.
  serve_adoptium("gone", 503);
  EXPECT_EQ(resolve_adoptium_archive(settings_, "linux", "x64").error().text(),
            "Adoptium API returned status 503 Service Unavailable");
  // One request, exactly as specified, without a user agent or an accepted encoding.
  const auto requests = server_.requests();
  const json& last = requests.back();
  EXPECT_EQ(last["path"], kAdoptiumPath + "?" + kAdoptiumQuery);
  EXPECT_EQ(last["host"], "api.adoptium.test");
  EXPECT_FALSE(last["headers"].contains("user-agent"));
  EXPECT_FALSE(last["headers"].contains("accept-encoding"));
}

TEST_F(JavaProviders, AzulBodies) {
  const std::string url = "https://cdn.azul.test/zulu/zulu21-ca-jdk21.tar.gz";
  // In the first case the elements share one URL and checksum, so the size tells which was chosen:
  // the six to be skipped carry 99, while the last has null and yields the default 220000000. Its
  // version {21, 0, 1} shows that numbers after the leading 21 do no harm. A plain http link and a
  // foreign host get the same refusal, whereas the right host in capitals is accepted and returned
  // as written.
  const struct {
    const char* name;
    json body;
    std::string want;
  } cases[] = {
      {"skips fx, crac, musl and other versions",
       json::array({azul("zulu21-ca-fx-jdk21", {21}, url, kSha), azul("zulu21-ca-jdk21-crac-x", {21}, url, kSha),
                    azul("zulu21-ca-jdk21_musl_x", {21}, url, kSha), azul("zulu17-ca-jdk21", {17, 0}, url, kSha),
                    azul("zulu21-ca-jdk21-empty", json::array(), url, kSha), azul("zulu21-ca-jdk21-absent", nullptr, url, kSha),
                    azul("zulu21.30-ca-jdk21.0.1-linux", {21, 0, 1}, url, kSha, nullptr)}),
       "ok:" + url + "|" + kSha + "|220000000"},
      {"host written in capitals", json::array({azul("x-ca-jdk21", {21}, "https://CDN.AZUL.TEST/j.tar.gz", kSha)}),
       "ok:https://CDN.AZUL.TEST/j.tar.gz|" + kSha + "|99"},
      {"http", json::array({azul("x-ca-jdk21", {21}, "http://cdn.azul.test/j.tar.gz", kSha)}),
       "Azul provided an untrusted JDK download URL"},
      {"other host", json::array({azul("x-ca-jdk21", {21}, "https://evil.test/j.tar.gz", kSha)}),
       "Azul provided an untrusted JDK download URL"},
      {"no checksum", json::array({azul("x-ca-jdk21", {21}, url, nullptr)}),
       "Azul provided no SHA-256 checksum; refusing unverified download"},
      {"bad checksum", json::array({azul("x-ca-jdk21", {21}, url, "xyz")}),
       "Azul provided an invalid SHA-256 checksum; refusing unverified download"},
      {"nothing standard", json::array(), "Azul provided no verified standard JDK 21 archive"},
  };
  for (const auto& c : cases) {
    server_.set_routes(json::array());
    serve_azul(c.body.dump());
    const auto got = resolve_azul_archive(settings_);
    const std::string text = got ? "ok:" + got->url + "|" + got->sha256 + "|" + std::to_string(got->size)
                                 : got.error().text();
    EXPECT_EQ(text, c.want) << c.name;
  }
  // Two passes. The first body holds an element without java_version, which alone would be
  // skipped, and gets a second one of size -1. The empty array is replaced by an element whose
  // java_version is present but null. Both must fail as unreadable and not as "no verified
  // archive".
  for (const json& bad : {json::array({azul("x-ca-jdk21", nullptr, url, kSha)}), json::array()}) {
    json body = bad;
    if (body.empty()) {
      body = json::array({azul("x-ca-jdk21", {21}, url, kSha)});
      body[0]["java_version"] = nullptr;  // null is not an array
    } else {
      body.push_back(azul("y", {21}, url, kSha, -1));  // a bad element after the match
    }
    server_.set_routes(json::array());
    serve_azul(body.dump());
    const auto got = resolve_azul_archive(settings_);
    ASSERT_FALSE(got) << body.dump();
    EXPECT_EQ(got.error().text().rfind("Failed to parse Azul metadata response: ", 0), 0u) << got.error().text();
  }
  EXPECT_EQ(server_.requests().back()["path"], kAzulPath + "?" + kAzulQuery);
}

// Adds archives that can really be installed to the vendor routes of the base fixture. Both
// vendors can serve the same Java 21 bytes, so only the provider name tells which one was used.
class JavaInstall : public JavaProviders {
 protected:
  void SetUp() override {
    // KilledInstallsHealOnTheNextCall compares the installed tree with home21, so tests must leave
    // this folder as it was packed.
    ov::test::make_fake_jdk(tmp_.path() / "home21");
    ov::test::make_fake_jdk(tmp_.path() / "home17", {.kind = ov::test::FakeJava::Version17});
    // The archive is made with the prefix "jdk-21.0.5+11/", while the tests expect bin/java
    // directly under the target. An install that kept the prefix folder would fail them.
    archive21_ = ov::test::jdk_tar_gz(tmp_.path() / "home21", "jdk-21.0.5+11/");
    archive17_ = ov::test::jdk_tar_gz(tmp_.path() / "home17", "jdk-17/");
    server_.write_file("adoptium/jdk.tar.gz", archive21_);
    server_.write_file("azul/jdk.tar.gz", archive21_);
    server_.write_file("adoptium/jdk17.tar.gz", archive17_);
  }
  // The link may point to a host unrelated to Adoptium, since AdoptiumBodies shows that its
  // resolver accepts any.host.example.
  void adoptium_serves(const std::string& file, const std::string& sha) {
    serve_adoptium(json::array({adoptium(HttpsStandIn::url("cdn.ombrel-vale.test", "/" + file), sha)}).dump());
  }
  // Azul's link has to stay on cdn.azul.test, as another host is refused before any download.
  void azul_serves(const std::string& file, const std::string& sha) {
    serve_azul(json::array({azul("zulu-ca-jdk21", {21}, HttpsStandIn::url("cdn.azul.test", "/" + file), sha)}).dump());
  }
  // The folder the command uses when the context's data_dir is "xdg" in the temporary folder.
  // Tests that skip the context pass this path or target() themselves, so the same checks on cache
  // and target hold for both ways in.
  stdfs::path data() const { return tmp_.path() / "xdg/fr.falkrest.ombrel-vale"; }
  stdfs::path target() const { return data() / "java/21"; }
  // The answer holds either the result as JSON or the error as a string. target_dir is only what
  // the caller asks for: FreshInstallThenCached sends an empty one and still finds the runtime at
  // target().
  ov::commands::Answer invoke(ov::Context& ctx, const std::string& target_dir) {
    return ov::commands::invoke_in_process(ctx, "install_java_runtime",
                                           json{{"request", {{"targetDir", target_dir}}}}.dump());
  }
  std::size_t downloads() const {
    std::size_t n = 0;
    // Adds 1 when both texts occur in the path, query included. Metadata requests stay out of the
    // count: Adoptium's query has "jdk" but no ".tar.gz", and Azul's has "=tar.gz" without the dot
    // in front.
    for (const json& r : server_.requests()) n += r["path"].get<std::string>().find("jdk") != std::string::npos &&
                                                 r["path"].get<std::string>().find(".tar.gz") != std::string::npos;
    return n;
  }
  std::string archive21_, archive17_;
};

// Records every event the core emits.
class RecordingSink final : public ov::EventSink {
 public:
  ov::Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // Keeps simultaneous events from damaging the vector. The test reads the list without the
    // lock, after the command has returned.
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), payload);
    return {};
  }
  // Drops the first argument so that addressed events land in the same list as the others.
  ov::Status emit_to(std::string_view, std::string_view event, const nlohmann::ordered_json& payload) override {
    return emit(event, payload);
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

TEST_F(JavaInstall, FreshInstallThenCached) {
  adoptium_serves("adoptium/jdk.tar.gz", archive_sha256(archive21_));
  ov::Context ctx(settings_, {.data_dir = tmp_.path() / "xdg"});
  auto sink = std::make_shared<RecordingSink>();
  ctx.set_event_sink(sink);
  // Has to exist before the call, since the targetDir line is logged during it.
  ov::log::Capture capture;
  const auto first = invoke(ctx, "");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (nlohmann::ordered_json{{"javaExecutable", (target() / "bin/java").string()},
                          {"version", "21.0.5"},
                          {"provider", "Adoptium (Eclipse Temurin)"},
                          {"installDir", target().string()}}));
  EXPECT_EQ(ov::test::read_file(target() / ".ombrel-java-ok"), "ok");
  EXPECT_TRUE(capture.contains(ov::log::Level::Debug, "install_java_runtime: targetDir renderer ignoré (sécu F7) ; cible native = "));
  std::vector<std::string> statuses;
  for (const auto& [name, payload] : sink->events) {
    EXPECT_EQ(name, "java_download_progress");
    // Keeps a status only when it differs from the one before: connecting, downloading,
    // downloading, verifying would become three entries. The number of progress events may
    // therefore vary, but their order may not.
    if (statuses.empty() || statuses.back() != payload["status"]) statuses.push_back(payload["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"connecting", "downloading", "verifying", "extracting", "completed"}));
  EXPECT_TRUE(stdfs::is_empty(data() / "java/cache"));
  // The second call reuses it without a request, and logs nothing about targetDir when it names the target.
  const std::size_t before = server_.requests().size();
  // The first call logged the targetDir line, and without this the last check would find it again.
  capture.clear();
  const auto second = invoke(ctx, target().string());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["provider"], "cached");
  EXPECT_EQ(server_.requests().size(), before);
  EXPECT_FALSE(capture.contains(ov::log::Level::Debug, "targetDir renderer ignoré"));
}

// Each case plants a different leftover at the target and expects a new download. Reuse needs the
// sentinel and a Java that can be probed and reports 21; a working 21 alone is not enough.
TEST_F(JavaInstall, ReuseRules) {
  adoptium_serves("adoptium/jdk.tar.gz", archive_sha256(archive21_));
  ov::Context ctx(settings_, {.data_dir = tmp_.path() / "xdg"});
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::string warn;  // empty: no WARN line
  } cases[] = {
      {"no sentinel beside a working 21", [&] { ov::test::make_fake_jdk(target()); },
       "Runtime Java sans sentinelle de succès à " + target().string()},
      {"a sentinel beside a 17",
       [&] {
         ov::test::make_fake_jdk(target(), {.kind = ov::test::FakeJava::Version17});
         ov::test::write_file(target() / ".ombrel-java-ok", "ok");
       },
       "Java caché version inattendue (major=Some(17), attendu 21, \"17.0.15\") — re-provisionnement."},
      {"a sentinel beside a Java that cannot be probed",
       [&] {
         ov::test::make_fake_jdk(target(), {.kind = ov::test::FakeJava::Exit1});
         ov::test::write_file(target() / ".ombrel-java-ok", "ok");
       },
       "Sonde du Java caché échouée à " + (target() / "bin/java").string()},
      {"a sentinel without any executable", [&] { ov::test::write_file(target() / ".ombrel-java-ok", "ok"); }, ""},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The previous case ended with a complete install here, which would be reused if the next
    // leftover were laid over it.
    stdfs::remove_all(target(), ec);
    c.prepare();
    // A capture for each case keeps a warning logged by an earlier one from satisfying this check.
    ov::log::Capture capture;
    const auto got = invoke(ctx, target().string());
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    // A reused runtime would answer "cached", so this name proves that the leftover was replaced.
    EXPECT_EQ((*got)["provider"], "Adoptium (Eclipse Temurin)") << c.name;
    if (c.warn.empty()) {
      // With no executable there is nothing to probe, and none of the three warnings may appear.
      for (const char* line : {"Runtime Java sans sentinelle", "Sonde du Java caché", "Java caché version"}) {
        EXPECT_FALSE(capture.contains(ov::log::Level::Warn, line)) << c.name;
      }
    } else {
      EXPECT_TRUE(capture.contains(ov::log::Level::Warn, c.warn)) << c.name;
    }
    EXPECT_EQ(ov::test::read_file(target() / ".ombrel-java-ok"), "ok");
  }
  // A request without a string targetDir never reaches the body.
  const auto refused = ov::commands::invoke_in_process(ctx, "install_java_runtime", R"({"request":{"targetDir":null}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("invalid args `request` for command `install_java_runtime`: ", 0), 0u) << refused.error();
}

TEST_F(JavaInstall, AzulAfterAdoptiumFailsAndBothFailing) {
  // Adoptium's archive is a Java 17: refused; Azul's is installed.
  adoptium_serves("adoptium/jdk17.tar.gz", archive_sha256(archive17_));
  azul_serves("azul/jdk.tar.gz", archive_sha256(archive21_));
  ov::Context ctx(settings_, {.data_dir = tmp_.path() / "xdg"});
  auto got = invoke(ctx, "");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["provider"], "Azul Zulu");

  // The first half left a working runtime. Unless it is removed, the next call would answer
  // "cached" and never reach the failing vendors.
  stdfs::remove_all(target());
  server_.set_routes(json::array());
  // The two vendors fail at different stages: Adoptium while its metadata is resolved, Azul with a
  // 404 on the archive. The message must carry both reasons.
  serve_adoptium("[]");
  server_.add_route({{"path", "/azul/missing.tar.gz"}, {"action", "respond"}, {"status", 404}});
  azul_serves("azul/missing.tar.gz", kSha);
  ov::log::Capture capture;
  got = invoke(ctx, "");
  ASSERT_FALSE(got);
  // One line per vendor, in the order they are tried. The same block is expected in the player's
  // message and in the error log.
  const std::string details =
      "- Adoptium (Eclipse Temurin): Adoptium provided no verified JDK 21 archive for linux/x64\n"
      "- Azul Zulu: Download failed (Azul Zulu): HTTP 404 Not Found";
  EXPECT_EQ(got.error(),
            "Impossible de télécharger Java 21 automatiquement. Tous les fournisseurs vérifiés ont échoué.\n\nDétails:\n" +
                details + "\n\nVeuillez réessayer ou installer Java 21 manuellement depuis https://adoptium.test/");
  EXPECT_TRUE(capture.contains(ov::log::Level::Error, "Installation automatique Java échouée pour tous les fournisseurs:\n" + details));
  // A sentinel left after a failure would let a later call take the folder for a finished install.
  EXPECT_FALSE(stdfs::exists(target() / ".ombrel-java-ok"));
  EXPECT_TRUE(stdfs::is_empty(data() / "java/cache"));
}

TEST_F(JavaInstall, TricklingVendorFallsBackToTheNext) {
  adoptium_serves("adoptium/jdk.tar.gz", archive_sha256(archive21_));
  azul_serves("azul/jdk.tar.gz", archive_sha256(archive21_));
  // 16 bytes every 50 ms make about 320 bytes a second, far below the 64 KiB/s the log line names.
  // Only Adoptium's path is slowed, so Azul can still deliver.
  server_.add_route({{"path", "/adoptium/jdk.tar.gz"}, {"action", "file"}, {"chunk", 16}, {"delay_ms", 50}});
  const ProgressEmitter quiet = [](const JavaDownloadProgress&) -> ov::Status { return {}; };
  ov::log::Capture capture;
  // Called directly because the command takes no such options. A rate window of 1000 ms keeps the
  // test short and explains the "sur 1 s" in the expected log line.
  const auto got = auto_download_java(settings_, quiet, target(),
                                      {.download = {.rate_window = std::chrono::milliseconds(1000)}});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->provider, "Azul Zulu");
  EXPECT_TRUE(capture.contains(ov::log::Level::Error, "transfert trop lent (moins de 64 Kio/s en moyenne sur 1 s)"));
  EXPECT_TRUE(stdfs::is_empty(data() / "java/cache"));
}

TEST_F(JavaInstall, TwoCallsAtOnceDownloadOnce) {
  adoptium_serves("adoptium/jdk.tar.gz", archive_sha256(archive21_));
  ov::Context ctx(settings_, {.data_dir = tmp_.path() / "xdg"});
  ov::commands::Answer a, b;
  // Each thread writes its own answer, and neither is read before join, so the two need no lock.
  std::thread other([&] { b = invoke(ctx, ""); });
  a = invoke(ctx, "");
  other.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(downloads(), 1u);
  // Either thread may come first, hence a set: one call downloads, the other finds the finished
  // runtime and answers "cached".
  std::set<std::string> providers{(*a)["provider"], (*b)["provider"]};
  EXPECT_EQ(providers, (std::set<std::string>{"cached", "Adoptium (Eclipse Temurin)"}));
}

}  // namespace

namespace {

// Every file below `root` with its bytes, the sentinel left out.
std::map<std::string, std::string> files_of(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    // The packed tree has no sentinel, so leaving it in would make the two maps differ.
    // Directories are not recorded, so an extra empty folder goes unnoticed.
    if (!e.is_regular_file() || e.path().filename() == kJavaSentinelName) continue;
    out[stdfs::relative(e.path(), root).string()] = ov::test::read_file(e.path());
  }
  return out;
}

TEST_F(JavaInstall, KilledInstallsHealOnTheNextCall) {
  adoptium_serves("adoptium/jdk.tar.gz", archive_sha256(archive21_));
  const ProgressEmitter quiet = [](const JavaDownloadProgress&) -> ov::Status { return {}; };
  // install_java_runtime takes the data folder as a result that may hold an error; here it holds a
  // path.
  const ov::Result<stdfs::path> app = data();
  // A fixed start value gives the same delays on every run.
  unsigned seed = 7;
  for (int round = 0; round < 8; ++round) {
    seed = seed * 1103515245u + 12345u;
    // The shift drops the low bits, which repeat quickly in a generator of this kind. The delay
    // lies between 0 and 1499999 µs: the first seed becomes 3429651764, shifted 13397077, which
    // leaves 1397077 µs, about 1.4 s.
    const auto delay = std::chrono::microseconds((seed >> 8) % 1500000);
    const ov::test::KilledChild child = ov::test::kill_child_after(
        [&](int ready_fd) {
          (void)!::write(ready_fd, "r", 1);
          // Never ends by itself, so the child is always at work when the kill comes, be it in a
          // download, an extraction or a removal.
          for (;;) {
            (void)install_java_runtime(settings_, app, "", quiet);
            // Removed as the command removes a runtime, the sentinel first: killed halfway through the tree,
            // a runtime that still had its sentinel would rightly be taken as whole.
            std::error_code ec;
            stdfs::remove(target() / ".ombrel-java-ok", ec);
            stdfs::remove_all(target(), ec);
          }
        },
        delay);
    // Without the ready byte the kill could have come before the child did anything, and the round
    // would prove nothing.
    ASSERT_TRUE(child.ready);
    ASSERT_TRUE(child.killed()) << "round " << round;
  }
  // Nothing is tidied between the rounds, so this call meets whatever eight kills have left.
  const auto got = install_java_runtime(settings_, app, "", quiet);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(files_of(target()), files_of(tmp_.path() / "home21"));
  // A reused runtime keeps the sentinel of the call that completed it, which a kill may have cut before its two
  // bytes; only presence counts then.
  ASSERT_TRUE(stdfs::exists(target() / ".ombrel-java-ok"));
  if (got->provider != "cached") {
    EXPECT_EQ(ov::test::read_file(target() / ".ombrel-java-ok"), "ok");
  }
  // An archive cut off in a killed download must not outlive the call that repairs the install.
  EXPECT_FALSE(stdfs::exists(data() / "java/cache/jdk-21-linux-x64.tar.part"));
}

}  // namespace
