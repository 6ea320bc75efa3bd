// The update check against the loopback launcher API: each install kind through the dispatcher, the
// launch-gate record each kind of descriptor leaves, the floor, and the failures of the fetch.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/https_stand_in.hpp"
#include "fixtures/update/update_fixtures.hpp"
#include "platform/http/test_routing.hpp"
#include "platform/log/log.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/check.hpp"
#include "updater/descriptor.hpp"
#include "updater/version_floor.hpp"

namespace ov::updater {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using test::SignedFields;
using test::UpdateForm;

// A command handler receives just the context and its arguments, so the host it should probe has
// to be reachable from outside the fixture. Every test's constructor sets it afresh.
InstallHost g_host;  // the install the command row below probes

// An error from the check leaves here as the command's own error, which is how its text reaches
// check_error() by way of the dispatcher.
Result<nlohmann::ordered_json> check_with_fixture_host(Context& ctx, const commands::Args&) {
  const UpdateInfo info = OV_TRY(check_for_update(ctx, g_host));
  return update_info_json(info);
}
const commands::Command kTable[] = {{"check_for_update", commands::Runs::Task, {}, check_with_fixture_host}};

// Most tests go through serve() to set the reply, check() to run the command and gate() to read
// the record it left. The context lives as long as one test, so the gate and the version floor
// carry over between checks within a test but not between tests.
class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck()
      : path_("PATH", (tmp_.path() / "bin").c_str()), appimage_("APPIMAGE", nullptr), appdir_("APPDIR", nullptr) {
    stdfs::create_directories(tmp_.path() / "bin");
    stdfs::create_directories(tmp_.path() / "dpkg");
    // g_host outlives each test, so it is reset before the new temporary paths go in. Otherwise a
    // field set by an earlier test would remain.
    g_host = InstallHost{};
    g_host.self_exe = tmp_.path() / "self-exe";
    g_host.dpkg_info_dir = tmp_.path() / "dpkg";
    g_host.rpm_db_dir = tmp_.path() / "rpm";
    // A link into /opt/ombrel makes the executable count as a system one, so the package probes
    // are heard. The target does not have to exist.
    stdfs::create_symlink("/opt/ombrel/ombrel-vale-launcher", g_host.self_exe);
  }

  // Replaces the routes with a single one. The members of extra are laid over it last, so they can
  // add a key such as date_offset or override one set above.
  void serve(const std::string& body, int status = 200, json extra = json::object()) {
    json route = {{"path", "/api/updates"}, {"action", "respond"}, {"status", status}, {"body", body}};
    for (const auto& [k, v] : extra.items()) route[k] = v;
    server_.set_routes(json::array({route}));
  }
  void serve_descriptor(const json& d) { serve(json({{"data", d}}).dump()); }

  // The answer keeps its members in order; writing it out and parsing it into plain json drops
  // that order, so comparisons look at members and values alone. The order has a test of its own.
  Result<json> check() {
    auto a = commands::invoke_in_process(ctx_, "check_for_update", "", kTable);
    if (!a) return fail(a.error());
    return json::parse(a->dump());
  }
  // An unexpected success comes back as text too, so a failed comparison shows what was answered.
  std::string check_error() {
    auto a = check();
    return a ? "answered " + a->dump() : a.error().text();
  }
  // Copies the record while the lock is held, so the checks that follow read a snapshot and hold
  // no lock during the next check().
  PendingUpdateInfo gate() { return *ctx_.launch_gate().pending.lock(); }

  test::HttpsStandIn server_;
  test::TempDir tmp_;
  Context ctx_{build_settings(), {.data_dir = tmp_.path() / "data"}};
  test::ScopedEnv path_;
  test::ScopedEnv appimage_;
  test::ScopedEnv appdir_;
};

TEST_F(UpdateCheck, AnswersForEachInstallKind) {
  const stdfs::path appimage = tmp_.path() / "Launcher.AppImage";
  // The length of 11 keeps the bytes after the NUL at position 7: the "AI" mark and the type
  // number 2.
  test::write_text(appimage, std::string("\x7F" "ELF\x02\x01\x01\x00" "AI\x02", 11));
  struct Kind {
    const char* name;
    std::function<void()> setup;
    const char* platform;
    const char* mode;
  };
  // The platform and the mode are separate answers. Three rows ask the server for linux-x64, yet
  // only the one with both APPIMAGE and APPDIR set may install by itself.
  const Kind kinds[] = {
      {"portable", [] {}, "linux-x64", "manual"},
      {"deb", [&] { test::write_text(g_host.dpkg_info_dir / "ombrel-vale-launcher.list", "/opt\n"); },
       "linux-deb", "package-handoff"},
      {"rpm",
       [&] {
         stdfs::create_directories(g_host.rpm_db_dir);
         test::write_script(tmp_.path() / "bin" / "rpm", "exit 0");
       },
       "linux-rpm", "package-handoff"},
      {"appimage",
       [&] {
         ::setenv("APPIMAGE", appimage.c_str(), 1);
         ::setenv("APPDIR", "/opt/ombrel", 1);
       },
       "linux-x64", "automatic"},
      // A program started from an AppImage inherits APPIMAGE but does not run from its mount.
      {"appimage child", [&] { ::setenv("APPIMAGE", appimage.c_str(), 1); }, "linux-x64", "manual"},
  };
  SignedFields f;
  // Above the running 2.0.31, so every row gets an offer, and the rows differ in the platform
  // asked for and the install mode.
  f.version = "2.1.0";
  serve_descriptor(test::signed_descriptor(UpdateForm::V2, f));
  for (const Kind& k : kinds) {
    stdfs::remove(g_host.dpkg_info_dir / "ombrel-vale-launcher.list");
    // The fake rpm script stays in the bin folder after its row. Taking the database folder away
    // is enough, since rpm is not started without it.
    stdfs::remove_all(g_host.rpm_db_dir);
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
    k.setup();
    // The server keeps its list of requests across rows, so the count is taken before each check
    // to show that one check makes exactly one request.
    const auto before = server_.requests().size();
    const auto answer = check();
    ASSERT_TRUE(answer) << k.name << ": " << answer.error().text();
    // The whole object is compared, so an extra member would fail as well. The notes and the size
    // of 4096 are what the signed fixture carries by default.
    EXPECT_EQ(*answer, json({{"available", true}, {"version", "2.1.0"}, {"notes", "Corrections"},
                             {"url", f.url}, {"size", 4096}, {"critical", false}, {"installMode", k.mode}}))
        << k.name;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back()["path"], std::string("/api/updates?platform=") + k.platform) << k.name;
    EXPECT_EQ(requests.back()["host"], "api.ombrel-vale.test");
    // The request must give away neither a client name nor credentials.
    EXPECT_FALSE(requests.back()["headers"].contains("user-agent"));
    EXPECT_FALSE(requests.back()["headers"].contains("authorization"));
  }
}

TEST_F(UpdateCheck, AnswerMembersInTheirOrder) {
  // Version, notes and url are left out when they have no value, whereas size, critical and the
  // install mode are written even when there is no offer.
  UpdateInfo none;
  none.install_mode = InstallMode::PackageHandoff;
  EXPECT_EQ(update_info_json(none).dump(),
            R"({"available":false,"size":0,"critical":false,"installMode":"package-handoff"})");
  // The notes are missing from an otherwise full offer, so an absent value drops its member and
  // does not become null.
  UpdateInfo offer{true, "2.1.0", std::nullopt, "https://u", 7, true, InstallMode::Automatic};
  EXPECT_EQ(update_info_json(offer).dump(),
            R"({"available":true,"version":"2.1.0","url":"https://u","size":7,"critical":true,"installMode":"automatic"})");
}

TEST_F(UpdateCheck, GateRecordForEachKindOfDescriptor) {
  // The expected values describe the outcome, not the descriptor: critical here is what may be
  // acted on, which can be false though the descriptor says true.
  struct Case {
    const char* name;
    std::function<json()> descriptor;
    bool available;
    bool critical;
    std::optional<std::string> critical_version;
    std::optional<std::string> min_version;
    int warnings;
  };
  // Builds the fields that get signed. Members passed to signed_descriptor after them are laid
  // over the finished descriptor, so changing a signed one there breaks the signature.
  const auto fields = [](std::string version, bool critical, std::optional<std::string> min) {
    SignedFields f;
    f.version = std::move(version);
    f.critical = critical;
    f.min_version = std::move(min);
    return f;
  };
  // The critical flag and the minimum version count only under a signature that covers them. The
  // three-field form verifies without covering them, so both are dropped with no warning. A
  // verified minimum version is kept even without an offer, as in the row for 2.0.31 with 2.1.
  const Case cases[] = {
      {"newer, critical, signed control plane",
       [&] {
         // The value is signed as 2.0.0 but sent with blanks around it. It must still verify and
         // be stored without them, so the blanks are trimmed before both uses.
         return test::signed_descriptor(UpdateForm::V2, fields("2.1.0", true, "2.0.0"), {{"minVersion", " 2.0.0 "}});
       },
       true, true,
       "2.1.0", "2.0.0", 0},
      {"newer, critical, only the three-field form",
       [&] { return test::signed_descriptor(UpdateForm::Canonical, fields("2.1.0", true, "9.0")); }, true, false,
       std::nullopt, std::nullopt, 0},
      {"newer, critical, bad signature",
       [&] {
         // The version is changed after signing. 2.2.0 is still newer, so the offer stands, but
         // the critical flag and the minimum version of 9.0 are ignored and one warning is logged.
         return test::signed_descriptor(UpdateForm::V2, fields("2.1.0", true, "9.0"), {{"version", "2.2.0"}});
       },
       true, false, std::nullopt, std::nullopt, 1},
      {"newer, unsigned",
       [&] {
         json d = test::signed_descriptor(UpdateForm::V2, fields("2.1.0", true, "9.0"));
         // A missing signature gives the same result as a bad one: the offer remains, its control
         // fields do not, and there is one warning.
         d.erase("signature");
         return d;
       },
       true, false, std::nullopt, std::nullopt, 1},
      {"same version, signed minVersion above the running one",
       [&] { return test::signed_descriptor(UpdateForm::V2, fields("2.0.31", true, "2.1")); }, false, false,
       std::nullopt, "2.1", 0},
      {"suffix only, bad signature: silent",
       [&] {
         // 2.0.31-beta has the same numbers as the running 2.0.31, so it is not an offer. The
         // altered url breaks the signature, but with nothing on offer there is no warning to
         // give.
         return test::signed_descriptor(UpdateForm::V2, fields("2.0.31-beta", true, "2.1"), {{"url", "https://x"}});
       },
       false, false, std::nullopt, std::nullopt, 0},
      {"older, minVersion blank",
       [&] { return test::signed_descriptor(UpdateForm::V2, fields("2.0.1", false, " \t")); }, false, false,
       std::nullopt, std::nullopt, 0},
      {"not numeric and different: newer",
       [&] { return test::signed_descriptor(UpdateForm::Legacy, fields("nightly", true, std::nullopt)); }, true,
       false, std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    serve_descriptor(c.descriptor());
    // The capture is opened after the route is set and before the check, and lasts for one round,
    // so warnings of an earlier row are not counted here.
    log::Capture capture;
    const auto answer = check();
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
    EXPECT_EQ((*answer)["available"], c.available) << c.name;
    EXPECT_EQ((*answer)["critical"], c.critical) << c.name;
    EXPECT_EQ(answer->contains("version"), c.available) << c.name;
    if (!c.available) {
      EXPECT_EQ((*answer)["size"], 0) << c.name;
    }
    // Each answered check rewrites the whole record, so the rows can share one context: a row
    // expecting no value would fail if the one before it had left something behind.
    const PendingUpdateInfo g = gate();
    EXPECT_TRUE(g.checked) << c.name;
    EXPECT_EQ(g.critical, c.critical) << c.name;
    EXPECT_EQ(g.critical_version, c.critical_version) << c.name;
    EXPECT_EQ(g.min_version, c.min_version) << c.name;
    EXPECT_EQ(g.current_version, "2.0.31") << c.name;
    int warnings = 0;
    for (const auto& r : capture.records()) {
      if (r.level == log::Level::Warn) {
        // rfind from position 0 returns 0 only if the text starts with the prefix. An unrelated
        // warning therefore fails here and is not merely counted.
        EXPECT_EQ(r.message.rfind("check_for_update: signature non vérifiée, flag critical ignoré: ", 0), 0u)
            << r.message;
        ++warnings;
      }
    }
    EXPECT_EQ(warnings, c.warnings) << c.name;
  }
}

TEST_F(UpdateCheck, NoDescriptorClearsTheGateAndAFailureLeavesItAsItWas) {
  // Three shapes that mean there is no update: data set to null, data missing, and a list whose
  // entry is null. An empty list is not among them; it is an invalid reply in the test of
  // failures.
  for (const char* body : {R"({"data": null})", "{}", "[null]"}) {
    serve(body);
    const auto answer = check();
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, json({{"available", false}, {"size", 0}, {"critical", false}, {"installMode", "manual"}}));
    EXPECT_TRUE(gate().checked);
    EXPECT_FALSE(gate().critical);
  }
  SignedFields f;
  // Arms the gate with a verified critical offer, so that the failure which follows has something
  // it could wrongly clear.
  f.critical = true;
  f.min_version = "2.0.0";
  serve_descriptor(test::signed_descriptor(UpdateForm::V2, f));
  ASSERT_TRUE(check());
  ASSERT_TRUE(gate().critical);
  serve("", 503);
  EXPECT_EQ(check_error(), "Le serveur de mise à jour a répondu avec une erreur (HTTP 503).");
  // A failed fetch says nothing about the offer, so the critical record must outlast it. Clearing
  // it would let a brief server error lift the launch gate.
  EXPECT_TRUE(gate().critical);
  EXPECT_EQ(gate().critical_version, "2.1.0");
  // The server withdraws the build: nothing of the critical offer survives.
  serve(R"({"data": null})");
  ASSERT_TRUE(check());
  // In contrast to the failure, an answered check without a descriptor replaces the record:
  // checked stays true and the fields of the old offer are emptied.
  EXPECT_TRUE(gate().checked);
  EXPECT_FALSE(gate().critical);
  EXPECT_EQ(gate().critical_version, std::nullopt);
  EXPECT_EQ(gate().min_version, std::nullopt);
  EXPECT_EQ(gate().current_version, "2.0.31");
}

TEST_F(UpdateCheck, FetchFailuresHaveTheirTexts) {
  const std::string clock_prefix = "Horloge système décalée de plus de 5 minutes (";
  // The rpm kind is set up so that the 404 text has to name linux-rpm, which shows that the
  // platform in the message is the one asked for.
  stdfs::create_directories(g_host.rpm_db_dir);
  test::write_script(tmp_.path() / "bin" / "rpm", "exit 0");
  serve("nothing here", 404);
  EXPECT_EQ(check_error(),
            "Plateforme non supportée : aucun build n'est disponible pour linux-rpm (le serveur a répondu 404).");
  serve("nothing here", 404, {{"date_offset", -600}});
  // The status is again 404, but the server's clock is 600 s behind, twice the 5 minutes allowed.
  // The clock text wins, so the clock is compared before the status is looked at.
  EXPECT_EQ(check_error().rfind(clock_prefix, 0), 0u);
  serve(R"({"data": null})", 200, {{"date_offset", 600}});
  const std::string skew = check_error();
  // The same distance in the other direction, on a reply that is otherwise good: the skew is
  // judged by its size, whichever side is ahead.
  EXPECT_EQ(skew.rfind(clock_prefix, 0), 0u) << skew;
  serve(R"({"data": null})", 200, {{"date", ""}});
  // An empty Date is refused as invalid, whereas a null date in the last of these cases passes.
  EXPECT_EQ(check_error().rfind("Header Date serveur invalide: ", 0), 0u);
  serve(R"({"data": null})", 200, {{"date", "Wed, 01 Jan 2003 00:00:00 GMT \xc3\xa9"}});
  // The date is in 2003, far outside the 5 minutes, so success can only mean that the comparison
  // was not made.
  EXPECT_TRUE(check());  // a byte outside ASCII: the clock check is skipped
  serve(R"({"data": null})", 200, {{"date", nullptr}});
  EXPECT_TRUE(check());
  // Those answered checks armed the gate; the failures below must leave a fresh record as it is.
  store_update_state(ctx_, PendingUpdateInfo{});
  // In turn: no text, a bare null, an empty list, valid JSON with text after it, and a descriptor
  // that has a url and lacks the rest.
  for (const char* body : {"", "null", "[]", R"({"data": null} trailing)", R"({"data": {"url": "u"}})"}) {
    serve(body);
    EXPECT_EQ(check_error().rfind("Réponse invalide: ", 0), 0u) << body;
  }
  // A body past the cap is refused while it arrives, announced or not; a well-formed one at the cap is read.
  const std::string head = R"({"data": null, "pad": ")";
  // The padding alone is as long as the cap, so the head and the closing two characters push this
  // file past it.
  server_.write_file("huge.json", head + std::string(kMaxDescriptorBytes, 'a') + "\"}");
  // The head and the closing two characters are taken off the padding, so the file is exactly the
  // cap: 23 + 4194279 + 2 = 4194304 bytes.
  server_.write_file("at-cap.json", head + std::string(kMaxDescriptorBytes - head.size() - 2, 'a') + "\"}");
  // The second round announces 600 << 20, that is 629145600 bytes. Both rounds must end in the
  // same text, so the announced length makes no difference to the caller.
  for (const json& extra : {json::object(), json{{"content_length", 600 << 20}}}) {
    json route = {{"path", "/api/updates"}, {"action", "stream"}, {"file", "huge.json"}};
    route.update(extra);
    server_.set_routes(json::array({route}));
    const std::string refused = check_error();
    EXPECT_EQ(refused.rfind("Réponse invalide: ", 0), 0u) << refused;
    EXPECT_NE(refused.find("(corps de réponse de plus de 4194304 octets)"), std::string::npos) << refused;
  }
  server_.set_routes(
      json::array({{{"path", "/api/updates"}, {"action", "stream"}, {"file", "at-cap.json"}}}));
  // The streamed check_error() is evaluated only if the expectation fails, so a passing run makes
  // one request here.
  EXPECT_TRUE(check()) << check_error();
  // The check that just succeeded marked the gate as checked. It is reset so that the last line
  // can show that a refused redirect leaves it alone.
  store_update_state(ctx_, PendingUpdateInfo{});

  // A redirect off https is refused; so is a hop beyond ten.
  server_.set_routes(json::array({{{"path", "/api/updates"}, {"action", "redirect"},
                                   {"location", "http://api.ombrel-vale.test/plain"}}}));
  // The host and port are those of the API and just the scheme is plain http, so the scheme is
  // what gets the redirect refused.
  EXPECT_EQ(check_error().rfind("Serveur injoignable: ", 0), 0u);
  EXPECT_FALSE(gate().checked);
}

TEST_F(UpdateCheck, UnreachableServerStillRaisesTheFloor) {
  server_.route_to_closed_port();

  // A floor file that holds no version must be replaced and must not stop the check.
  test::write_file(*version_floor_path(ctx_), "garbage");
  EXPECT_EQ(check_error().rfind("Serveur injoignable: ", 0), 0u);
  // The fetch failed, yet the floor is the running version: it is raised before the server is
  // asked, so a machine without a network still gets it.
  EXPECT_EQ(read_version_floor(ctx_), "2.0.31");
  EXPECT_FALSE(gate().checked);
}

TEST_F(UpdateCheck, WithoutAConfiguredVersionComparesAgainstZero) {
  BuildSettings settings = build_settings();
  settings.version = "";
  // A data folder of its own keeps this floor apart from the one the fixture's context uses.
  Context ctx(settings, {.data_dir = tmp_.path() / "other"});
  SignedFields f;
  // The smallest step above 0.0.0, which stands in for the empty version in the comparison, in the
  // gate and in the floor.
  f.version = "0.0.1";
  serve_descriptor(test::signed_descriptor(UpdateForm::V2, f));
  const auto info = check_for_update(ctx, g_host);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_TRUE(info->available);
  EXPECT_EQ(ctx.launch_gate().pending.lock()->current_version, "0.0.0");
  EXPECT_EQ(read_version_floor(ctx), "0.0.0");
}

TEST_F(UpdateCheck, TheBuildsCommandAnswersThroughTheDispatcher) {
  serve(R"({"data": null})");
  // No table is passed, so the name is looked up among the program's own commands, and the real
  // row probes the actual host and not g_host. The install mode then depends on the machine, which
  // is why it is not checked.
  const auto answer = commands::invoke_in_process(ctx_, "check_for_update", "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["available"], false);
  EXPECT_EQ(read_version_floor(ctx_), "2.0.31");
}

}  // namespace
}  // namespace ov::updater
