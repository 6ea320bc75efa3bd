// Uploading a support report to the loopback launcher API: the form sent, each kind of reply, the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "app/context.hpp"
#include "files/path_confinement.hpp"
#include "fixtures/https_stand_in.hpp"
#include "platform/text/hex.hpp"
#include "support/upload.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using ov::support::upload_support_report;

// Hashes the exact byte count of the string, so embedded NULs are covered. The digest is a local
// array, so sizeof gives its full 32 bytes and the result is 64 hex characters.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return ov::text::to_hex_lower(digest, sizeof digest);
}

struct SupportUpload : ::testing::Test {
  ov::test::TempDir dir;
  // Resolves symlinks in the temp path, so the expected error texts, which embed full paths, are
  // built from the real location. canonical throws if the folder does not exist yet.
  stdfs::path tmp = stdfs::canonical(dir.path());
  ov::Context ctx{ov::build_settings(), {.data_dir = tmp / "data"}};
  stdfs::path app = tmp / "data" / ov::build_settings().identifier;
  // This path sits directly in the app folder and has the report name pattern; the confinement
  // test varies one of these at a time.
  stdfs::path archive = app / "ombrel-support-20260314-091502.zip";
  ov::test::HttpsStandIn server;

  void SetUp() override { ov::test::write_file(archive, "PK-archive-bytes"); }

  // Replaces the whole route table with one route, so a later call in the same test overrides the
  // earlier reply.
  void reply(int status, const std::string& body, const std::string& action = "multipart") {
    server.set_routes(json::array(
        {{{"path", "/api/support/logs"}, {"action", action}, {"status", status}, {"body", body}}}));
  }

  std::size_t uploads() const { return server.requests().size(); }
};

TEST_F(SupportUpload, SendsTheArchiveAndItsMetadataThenDeletesIt) {
  reply(200, R"({"success": false, "data": {"code": "OV-7Q2"}})");
  auto result = upload_support_report(ctx, archive.string(), std::nullopt);
  ASSERT_TRUE(result) << result.error().text();
  // The "success": false in the reply does not matter: a 2xx status with a data.code is enough,
  // and the missing message gets the default text.
  EXPECT_EQ(ov::support::to_json(*result).dump(), R"({"code":"OV-7Q2","message":"Logs transmis avec succès."})");
  EXPECT_FALSE(stdfs::exists(archive));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/api/support/logs");
  EXPECT_FALSE(requests[0]["headers"].contains("user-agent"));
  // Compared as whole JSON values, so an extra or missing field in either part fails too. The 16
  // is the length of "PK-archive-bytes", and the 63 is the length of the metadata text with an
  // empty mcUsername, which is what a nullopt name becomes.
  const json want_parts = {
      {{"name", "file"},
       {"filename", "ombrel-support-20260314-091502.zip"},
       {"type", "application/zip"},
       {"size", 16},
       {"sha256", sha256_hex("PK-archive-bytes")}},
      {{"name", "metadata"},
       {"filename", nullptr},
       {"type", nullptr},
       {"size", 63},
       {"sha256", sha256_hex(R"({"launcherVersion":"2.0.31","mcUsername":"","platform":"linux"})")},
       {"text", R"({"launcherVersion":"2.0.31","mcUsername":"","platform":"linux"})"}},
  };
  EXPECT_EQ(requests[0]["parts"], want_parts);

  // The archive is gone: a second call stops at the confinement and sends nothing.
  auto again = upload_support_report(ctx, archive.string(), std::string("Steve"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Le chemin n'existe pas: " + archive.string());
  EXPECT_EQ(uploads(), 1u);
}

TEST_F(SupportUpload, EachReplyGivesItsAnswer) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // the code after "ok:", else the error text (a prefix when it ends in ": ")
  };
  // An empty code is accepted, but a numeric one counts as absent. A root array or an object
  // without "data" gives "sans données", whereas "data": null gets past that step and fails on the
  // code. For error statuses, a string message is used as is, even when empty; a numeric message
  // or a non-JSON body falls back to the status, as in "Erreur serveur (500)".
  const std::vector<Case> cases = {
      {200, R"({"data": {"code": "", "message": "Merci"}})", "ok:|Merci"},
      {201, R"({"data": {"code": "C1"}})", "ok:C1|Logs transmis avec succès."},
      {200, R"({"data": {"code": 5}})", "Code support absent de la réponse"},
      {200, R"({"data": "C2"})", "Code support absent de la réponse"},
      {200, R"({"data": null})", "Code support absent de la réponse"},
      {200, R"([{"data": {"code": "C3"}}])", "Réponse serveur sans données"},
      {200, R"({"code": "C4"})", "Réponse serveur sans données"},
      {200, "<html>ok</html>", "Réponse invalide: "},
      {204, "", "Réponse invalide: "},
      {413, R"({"message": "Fichier trop volumineux"})", "Fichier trop volumineux"},
      {413, R"({"message": ""})", ""},
      {500, R"({"message": 3})", "Erreur serveur (500)"},
      {502, "<html>Bad gateway</html>", "Erreur serveur (502)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // Rewritten on every pass because a successful upload deletes the file.
    ov::test::write_file(archive, "PK");
    reply(c.status, c.body);
    auto result = upload_support_report(ctx, archive.string(), std::string("Steve"));
    if (c.want.rfind("ok:", 0) == 0) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ("ok:" + result->code + "|" + result->message, c.want);
      EXPECT_FALSE(stdfs::exists(archive));
    } else {
      ASSERT_FALSE(result);
      // The empty check comes first because the empty 413 message is a valid expectation, and
      // back() on an empty string is undefined.
      if (!c.want.empty() && c.want.back() == ' ') {
        EXPECT_EQ(result.error().text().rfind(c.want, 0), 0u) << result.error().text();
        // Strictly longer than the prefix, so some parser detail must follow "Réponse invalide: ".
        EXPECT_GT(result.error().text().size(), c.want.size());
      } else {
        EXPECT_EQ(result.error().text(), c.want);
      }
      EXPECT_TRUE(stdfs::exists(archive));
    }
  }
  // The last case is the 502, so this also shows that the name is sent when the upload ends in an
  // error.
  EXPECT_EQ(server.requests().back()["parts"][1]["text"],
            R"({"launcherVersion":"2.0.31","mcUsername":"Steve","platform":"linux"})");
}

TEST_F(SupportUpload, SizeLimitIsFiftyMebibytes) {
  reply(200, R"({"data": {"code": "BIG"}})");
  // One byte over the limit is refused before any request goes out; the exact limit below is
  // accepted, so the bound is inclusive.
  ov::test::write_file(archive, std::string(ov::support::kUploadLimitBytes + 1, 'x'));
  auto refused = upload_support_report(ctx, archive.string(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Le rapport dépasse 50 Mo. Il est trop volumineux pour l'envoi.");
  EXPECT_EQ(uploads(), 0u);

  const std::string exact(ov::support::kUploadLimitBytes, 'y');
  ov::test::write_file(archive, exact);
  auto sent = upload_support_report(ctx, archive.string(), std::nullopt);
  ASSERT_TRUE(sent) << sent.error().text();
  // Index 0 is the accepted upload, since the refused one left no request. Comparing hashes proves
  // the full content arrived.
  EXPECT_EQ(server.requests().at(0)["parts"][0]["sha256"], sha256_hex(exact));
}

TEST_F(SupportUpload, OnlyReportArchivesOfTheAppDataFolderLeave) {
  reply(200, R"({"data": {"code": "NO"}})");
  ov::test::write_file(app / ".device.key", "key");
  ov::test::write_file(app / "ombrel-vale-launcher.json", "{}");
  ov::test::write_file(app / "modpacks/ombrel-support-1.zip", "PK");
  ov::test::write_file(app / "report.zip", "PK");
  stdfs::create_symlink(app / ".device.key", app / "ombrel-support-link.zip");
  stdfs::create_directories(app / "ombrel-support-dir.zip");
  // Each path breaks one condition: wrong name, a matching name in a subfolder, a matching name
  // that is a symlink to the key, or a matching name that is a directory.
  for (const stdfs::path& p : {app / ".device.key", app / "ombrel-vale-launcher.json",
                               app / "modpacks/ombrel-support-1.zip", app / "report.zip",
                               app / "ombrel-support-link.zip", app / "ombrel-support-dir.zip"}) {
    SCOPED_TRACE(p.string());
    auto result = upload_support_report(ctx, p.string(), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), ov::outside_allowed_roots_text(p.string()));
    EXPECT_TRUE(ov::test::entry_exists(p));
  }
  // Checks the symlink's target, since entry_exists on the link alone would not show that the key
  // survived.
  EXPECT_TRUE(stdfs::exists(app / ".device.key"));
  ov::test::write_file(tmp / "ombrel-support-x.zip", "PK");
  auto outside = upload_support_report(ctx, (tmp / "ombrel-support-x.zip").string(), std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text().rfind("Chemin hors des dossiers autorisés du launcher: ", 0), 0u);
  // Without the "..", this would resolve to the valid archive that SetUp wrote, so the refusal
  // comes from the ".." itself.
  auto dotdot = upload_support_report(ctx, (app / "logs/../ombrel-support-20260314-091502.zip").string(), {});
  ASSERT_FALSE(dotdot);
  EXPECT_EQ(dotdot.error().text().rfind("Chemin refusé (remontée '..' interdite): ", 0), 0u);
  EXPECT_EQ(uploads(), 0u);
}

TEST_F(SupportUpload, TransportFailures) {
  // A server that never answers: the total limit ends the call.
  reply(200, "", "stall");
  // The last argument shortens the total limit to 1.5 seconds, which keeps the stalled call brief.
  auto stalled = upload_support_report(ctx, archive.string(), std::nullopt, {std::chrono::milliseconds(1500)});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text(), "Le serveur met trop de temps à répondre. Vérifiez votre connexion.");

  // A head, then the connection cut before the announced body.
  server.set_routes(json::array({{{"path", "/api/support/logs"}, {"action", "stream"}, {"status", 200},
                                  {"body", "{"}, {"content_length", 100}}}));
  auto cut = upload_support_report(ctx, archive.string(), std::nullopt);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text().rfind("Lecture réponse: ", 0), 0u) << cut.error().text();

  // Nobody listens.
  server.route_to_closed_port();
  auto closed = upload_support_report(ctx, archive.string(), std::nullopt);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "Impossible de joindre le serveur Ombrel. Vérifiez votre connexion internet.");
  // The same archive serves all three calls, so this final check shows that none of the failures
  // deleted it.
  EXPECT_TRUE(stdfs::exists(archive));
}

}  // namespace
