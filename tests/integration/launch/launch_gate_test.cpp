// The launch gate's verdicts and the launcher session token against the loopback launcher API.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "fixtures/https_stand_in.hpp"
#include "launch/launch_gate.hpp"
#include "launch/session_token.hpp"
#include "platform/log/log.hpp"
#include "test_support/temp_dir.hpp"

namespace ov::launch {
namespace {

using nlohmann::json;
using std::chrono::seconds;

struct GateFixture {
  // The folder is declared before the context because the context's initializer uses its path;
  // members are built in declaration order and destroyed in reverse, so the folder also outlives
  // the context.
  test::TempDir tmp;
  Context ctx{build_settings(), {.data_dir = tmp.path() / "data"}};
  // Replaces the whole record, so a field the caller left alone goes back to its default rather
  // than keeping an earlier value.
  void record(PendingUpdateInfo info) { *ctx.launch_gate().pending.lock() = std::move(info); }
};

TEST(LaunchGate, VerdictsOnTheRecordedState) {
  struct Case {
    const char* name;
    PendingUpdateInfo info;
    std::string refusal;  // empty: the launch goes on
  };
  // Leaves critical unset, so for these cases the comparison of the two versions alone decides.
  auto versions = [](const char* current, const char* min) {
    PendingUpdateInfo i;
    i.checked = true;
    i.current_version = current;
    i.min_version = min;
    return i;
  };
  // 2.0.31 is below the minimum 9.0 too, so either rule would refuse. Expecting the critical text
  // shows that the critical update is looked at first.
  PendingUpdateInfo critical = versions("2.0.31", "9.0");
  critical.critical = true;
  critical.critical_version = "2.0.40";
  PendingUpdateInfo critical_unnamed;
  critical_unnamed.checked = critical_unnamed.critical = true;
  // Versions are compared part by part after trimming and cutting the suffix: "2.0.31-beta" counts
  // as 2.0.31, and "2.0" as 2.0.0, which equals 2.0.0 but is below 2.0.1. A minimum that is blank
  // or does not parse blocks nobody.
  const Case cases[] = {
      {"critical with a version, minimum not consulted", critical,
       "Mise à jour critique requise (version 2.0.40). Le lancement est bloqué tant que cette mise à jour n'est pas "
       "installée."},
      {"critical without a version", critical_unnamed,
       "Mise à jour critique requise. Le lancement est bloqué tant que cette mise à jour n'est pas installée."},
      {"below the minimum, texts trimmed", versions(" 2.0.31 ", "2.1.0"),
       "Votre launcher (2.0.31) est trop ancien (version minimale requise : 2.1.0). Mettez à jour pour pouvoir "
       "jouer."},
      {"suffixes dropped", versions("2.0.31", "2.0.31-beta"), ""},
      {"missing parts count as zero", versions("2.0.0", "2.0"), ""},
      {"2.0 below 2.0.1", versions("2.0", "2.0.1"),
       "Votre launcher (2.0) est trop ancien (version minimale requise : 2.0.1). Mettez à jour pour pouvoir jouer."},
      {"letters do not parse", versions("2.0.31", "abc"), ""},
      {"blank minimum", versions("2.0.31", "  "), ""},
      {"nothing recorded", versions("2.0.31", "2.0.31"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GateFixture f;
    f.record(c.info);
    log::Capture capture;
    // The record is marked as checked, so the inline check handed in here has no part in the
    // verdict.
    const Status result = evaluate_launch_gate(f.ctx, [](Context&) -> Status { return fail("must not run"); });
    // An empty text stands for success on both sides. The code prefix is added here, so the cases
    // hold just the sentence the player reads.
    EXPECT_EQ(result ? "" : result.error().text(),
              c.refusal.empty() ? "" : "[LAUNCHER_GATE_UPDATE_REQUIRED] " + c.refusal);
    // The warning must appear exactly when the launch is refused, so an accepted launch that logs
    // it fails as well.
    EXPECT_EQ(capture.contains(log::Level::Warn, "launch_minecraft refusé par le launch-gate: "), !c.refusal.empty());
  }
  EXPECT_EQ(launch_block_debug(CriticalUpdatePending{"2.0.40"}), "CriticalUpdatePending { version: Some(\"2.0.40\") }");
  EXPECT_EQ(launch_block_debug(CriticalUpdatePending{}), "CriticalUpdatePending { version: None }");
  EXPECT_EQ(launch_block_debug(BelowMinVersion{"2.0", "2.1"}), "BelowMinVersion { current: \"2.0\", min_version: \"2.1\" }");
}

TEST(LaunchGate, AFailedInlineCheckLetsTheLaunchGoAndIsRetried) {
  GateFixture f;
  int runs = 0;
  // Fails without touching the record, as an unreachable server would, and counts its runs so the
  // test can tell a retry from a remembered result.
  const InlineUpdateCheck down = [&](Context&) -> Status {
    ++runs;
    return fail("Serveur injoignable: refused");
  };
  log::Capture capture;
  // Both launches go on although the check failed. Two runs for two launches show that a failure
  // does not mark the state as checked, so the next launch tries again.
  EXPECT_TRUE(evaluate_launch_gate(f.ctx, down));
  EXPECT_TRUE(evaluate_launch_gate(f.ctx, down));
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "launch_minecraft: contrôle inline du launch-gate impossible (Serveur injoignable: "
                               "refused); hors-ligne supposé, lancement autorisé en fail-soft."));

  // A successful check records its state, which the verdict then reads.
  const InlineUpdateCheck up = [&](Context& ctx) -> Status {
    // The counter carries on from the two failed runs above, which is why the final expectation is
    // 3.
    ++runs;
    PendingUpdateInfo info;
    info.checked = info.critical = true;
    *ctx.launch_gate().pending.lock() = info;
    return {};
  };
  // The first call runs the check and is refused by what it recorded; the second is refused by the
  // record alone. That makes one more run, from 2 to 3, not two.
  EXPECT_FALSE(evaluate_launch_gate(f.ctx, up));
  EXPECT_FALSE(evaluate_launch_gate(f.ctx, up));
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(capture.contains(log::Level::Info, "launch_minecraft: launch-gate armé inline (aucun check préalable)."));
}

// Two parts joined by a single dot. The refusal cases below each bend one property of it: the
// length, the number of dots or the allowed characters.
const std::string kToken = std::string(40, 'a') + "." + std::string(39, 'B');  // 80 bytes

// Fixture for the token request: reply() sets what the loopback API answers, request() sends the
// login from auth(), and error() turns the outcome into one comparable text.
class SessionToken : public ::testing::Test {
 protected:
  // The extra fields are laid over the route, which is how the clock test gives the reply a date.
  // Calling it again within a test changes the answer for the following requests.
  void reply(int status, const std::string& body, json extra = json::object()) {
    json route = {{"path", "/api/auth/launcher-token"}, {"action", "respond"}, {"status", status}, {"body", body}};
    for (const auto& [k, v] : extra.items()) route[k] = v;
    server_.set_routes(json::array({route}));
  }
  AuthState auth() const {
    AuthState a;
    a.mode = "microsoft";
    a.username = "Steve";
    a.uuid = "uuid-1";
    // The blanks around the access token are deliberate: the body check expects them to be sent as
    // they are, while a token made only of blanks is refused before any request.
    a.access_token = " game-access ";
    return a;
  }
  Result<LauncherSessionToken> request() { return request_launcher_session_token(auth()); }
  // Sends a new request on each call. An unexpected success comes back as "token ...", so a
  // comparison with an error text fails and shows what happened.
  std::string error() {
    auto r = request();
    return r ? "token " + r->token : r.error().text();
  }
  test::HttpsStandIn server_;
};

TEST_F(SessionToken, TheTokenIsIssuedAndNeverLogged) {
  reply(200, json({{"success", true}, {"data", {{"token", kToken}, {"expiresAt", "2026-12-16T10:00:00Z"}}}}).dump());
  log::Capture capture;
  auto token = request();
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(token->token, kToken);
  EXPECT_TRUE(capture.contains(log::Level::Info, "Session launcher valide jusqu'à 2026-12-16T10:00:00Z"));
  // Goes through the records of every level, so the token may not slip out in a debug line either.
  for (const auto& r : capture.records()) EXPECT_EQ(r.message.find(kToken), std::string::npos) << r.message;

  // Read before the second request is made, so exactly one is expected. The body's keys stand in
  // alphabetical order.
  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(sent[0]["body"],
            R"({"accessToken":" game-access ","launcherVersion":"2.0.31","username":"Steve","uuid":"uuid-1"})");

  // Neither the success flag nor the expiry is required for a token to be accepted; a missing
  // expiry is logged as "unknown".
  reply(200, json({{"data", {{"token", kToken}}}}).dump());
  capture.clear();
  ASSERT_TRUE(request());
  EXPECT_TRUE(capture.contains(log::Level::Info, "Session launcher valide jusqu'à unknown"));
}

TEST_F(SessionToken, RefusalsCarryTheirCode) {
  const std::string refused = "Autorisation launcher refusée : ";
  // The page is 6 + 300 + 7 = 313 characters long. The 503 case expects its first 200, after the
  // blanks around the body are trimmed.
  const std::string html = "<html>" + std::string(300, 'x') + "</html>";
  std::string accents;
  // Each "é" takes two bytes in UTF-8, so this text is 150 characters in 300 bytes. The 404 case
  // sends 300 characters and expects 150 + 50 = 200 of them back, 400 bytes: the limit counts
  // characters and never cuts one in half.
  for (int i = 0; i < 150; ++i) accents += "é";
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // A 400 whose text asks for an update, in whatever letter case, gets its own code; other 400s,
  // 401 and 403 are rejections, 429 is a rate limit, and 404 and 503 count as unavailable. The
  // detail is the trimmed error or message field; with a blank error the whole body is shown, even
  // if message has text. Among the 200 replies, dropping one character gives 79 bytes and a length
  // error, while 80 letters without a dot are malformed.
  const Case cases[] = {
      {400, R"({"error":"Mise à JOUR REQUIS pour jouer"})",
       refused + "[LAUNCHER_UPDATE_REQUIRED] Backend launcher a refusé l'autorisation (400 Bad Request): Mise à JOUR "
                 "REQUIS pour jouer"},
      {400, R"({"error":"joueur banni"})",
       refused + "[LAUNCHER_AUTH_REJECTED] Backend launcher a refusé l'autorisation (400 Bad Request): joueur banni"},
      {401, R"({"message":" expiré "})",
       refused + "[LAUNCHER_AUTH_REJECTED] Backend launcher a refusé l'autorisation (401 Unauthorized): expiré"},
      {403, R"({"error":"   ","message":"other"})",
       refused + R"([LAUNCHER_AUTH_REJECTED] Backend launcher a refusé l'autorisation (403 Forbidden): {"error":"   ","message":"other"})"},
      {429, "slow down",
       refused + "[LAUNCHER_AUTH_RATE_LIMITED] Backend launcher a refusé l'autorisation (429 Too Many Requests): slow down"},
      {503, "  " + html + "\n",
       refused + "[LAUNCHER_AUTH_UNAVAILABLE] Backend launcher a refusé l'autorisation (503 Service Unavailable): " +
           html.substr(0, 200)},
      {404, "{\"error\":\"" + accents + accents + "\"}",
       refused + "[LAUNCHER_AUTH_UNAVAILABLE] Backend launcher a refusé l'autorisation (404 Not Found): " + accents +
           accents.substr(0, 100)},
      {200, "not json", refused + "Réponse launcher invalide: "},
      {200, R"({"token":"x"})", refused + "Réponse launcher sans champ data"},
      {200, R"({"data":{"token":5}})", refused + "Token launcher absent de la réponse"},
      {200, json({{"data", {{"token", kToken.substr(1)}}}}).dump(),
       refused + "Token de session launcher de longueur invalide."},
      {200, json({{"data", {{"token", kToken + ".c"}}}}).dump(), refused + "Token de session launcher mal formé."},
      {200, json({{"data", {{"token", kToken + " c"}}}}).dump(), refused + "Token de session launcher mal formé."},
      {200, json({{"data", {{"token", kToken + "+c"}}}}).dump(), refused + "Token de session launcher mal formé."},
      {200, json({{"data", {{"token", std::string(80, 'a')}}}}).dump(), refused + "Token de session launcher mal formé."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    reply(c.status, c.body);
    const std::string text = error();
    EXPECT_TRUE(text.starts_with(c.text)) << text;
    // A text ending in ": " is followed by the JSON parser's own message, so only its start is
    // fixed. The other texts must match to the end, which catches anything appended.
    if (!c.text.ends_with(": ")) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST_F(SessionToken, MissingTokenAndUnreachableApi) {
  // Neither a token of blanks nor a missing one may reach the network: the empty request list
  // below confirms that both are refused on the spot.
  AuthState blank = auth();
  blank.access_token = "  \n";
  EXPECT_EQ(request_launcher_session_token(blank).error().text(),
            "Autorisation launcher impossible : session Microsoft absente. Reconnectez-vous.");
  blank.access_token.reset();
  EXPECT_FALSE(request_launcher_session_token(blank));
  EXPECT_TRUE(server_.requests().empty());

  server_.set_routes(json::array({{{"path", "/api/auth/launcher-token"}, {"action", "drop"}}}));
  EXPECT_TRUE(error().starts_with("Autorisation launcher refusée : [LAUNCHER_AUTH_UNAVAILABLE] Erreur réseau pendant "
                                  "l'autorisation launcher: "))
      << error();
}

TEST_F(SessionToken, EveryReplyIsHeldToTheClock) {
  // Midnight UTC of the same day the header names, so the offset added to this clock is exactly
  // the difference the check sees.
  const auto now = std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16));
  const std::string date = "Wed, 16 Dec 2026 00:00:00 GMT";
  const std::string ok = json({{"data", {{"token", kToken}}}}).dump();
  struct Case {
    std::chrono::seconds offset;
    bool passes;
  };
  // The bound is inclusive in both directions: 300 s early or late passes, 301 s fails. The text
  // gives the size of the gap without its sign, so one expectation with "301s" serves both failing
  // cases.
  for (const Case c : {Case{seconds(300), true}, Case{seconds(-300), true}, Case{seconds(301), false},
                       Case{seconds(-301), false}}) {
    SCOPED_TRACE(c.offset.count());
    reply(200, ok, {{"date", date}});
    auto r = request_launcher_session_token(auth(), [&] { return now + c.offset; });
    EXPECT_EQ(static_cast<bool>(r), c.passes);
    if (!c.passes) {
      EXPECT_EQ(r.error().text(), "Autorisation launcher refusée : Horloge système décalée de plus de 5 minutes (301s). "
                                  "Corrigez la date/heure Windows/macOS puis relancez le launcher; l'authentification "
                                  "Microsoft peut échouer avec une horloge incorrecte.");
    }
  }
  // Checked before the status, and only a readable Date header counts.
  reply(401, "{}", {{"date", date}});
  // The reply is a 401, yet the error is about the clock, so a player whose clock is 400 s off is
  // told that instead of being sent to log in again.
  EXPECT_TRUE(request_launcher_session_token(auth(), [&] { return now + seconds(400); })
                  .error()
                  .text()
                  .find("Horloge système décalée") != std::string::npos);
  // With a null date there is nothing to compare, so even 4000 s of difference passes. A date text
  // that cannot be parsed is treated differently: it fails the request although the clock is
  // exact.
  reply(200, ok, {{"date", nullptr}});
  EXPECT_TRUE(request_launcher_session_token(auth(), [&] { return now + seconds(4000); }));
  reply(200, ok, {{"date", "yesterday"}});
  EXPECT_TRUE(request_launcher_session_token(auth(), [&] { return now; })
                  .error()
                  .text()
                  .starts_with("Autorisation launcher refusée : Header Date serveur invalide: "));
}

}  // namespace
}  // namespace ov::launch
