// The launcher session token: the request, the clock check of every reply, the refusal codes and the token form.
#include "launch/session_token.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/build_settings.hpp"
#include "platform/http/clients.hpp"
#include "platform/http/status.hpp"
#include "platform/http/url.hpp"
#include "platform/json/json_util.hpp"
#include "platform/log/log.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/rfc2822.hpp"

namespace ov::launch {
namespace {

// Trades the player's Microsoft access token for a short launcher session token and turns each way
// this can fail into a text for the player. The request function checks that an access token is
// there, then the exchange posts it, checks the reply's clock, its status, its JSON and at last
// the token's form. The order matters: a wrong local clock is reported ahead of a refusal by the
// server. No state is kept between calls.
const std::string kSessionTokenLog(log::kCommands);
const std::string kRefused = "Autorisation launcher refusée : ";

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  // Counts characters but moves in bytes, so a cut never falls inside a character: with a count of
  // 1, "éa" gives the two bytes of "é". The text must already be valid UTF-8, as the sequence
  // length is used without looking at the valid flag.
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    bool valid = false;
    at += text::utf8_sequence_length(text, at, &valid);
  }
  return std::string(text.substr(0, at));
}

// The access token is dereferenced without a test, so the caller must have checked that it is
// present. Errors leave here without the common refusal prefix, which
// request_launcher_session_token adds.
Result<LauncherSessionToken> exchange(const AuthState& auth, const Clock& now) {
  nlohmann::json body = {{"accessToken", *auth.access_token},
                         {"launcherVersion", build_settings().version},
                         {"username", auth.username},
                         {"uuid", auth.uuid}};
  auto url = http::Url::parse(build_settings().launcher_api_base + "/api/auth/launcher-token");
  if (!url) return fail("[LAUNCHER_AUTH_UNAVAILABLE] Erreur réseau pendant l'autorisation launcher: " + url.error().text());
  http::Request request;
  request.method = http::Method::Post;
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::dump_compact(body);
  auto response = http::shared_http_client().send(*url, std::move(request));
  if (!response) {
    // A failure after the response head arrived means the server was reached and only reading the
    // body broke, so it gets no LAUNCHER_AUTH_UNAVAILABLE code.
    if (response.error().head_received)
      return fail("Lecture réponse launcher impossible: " + http::failure_text(response.error()));
    return fail("[LAUNCHER_AUTH_UNAVAILABLE] Erreur réseau pendant l'autorisation launcher: " +
                http::failure_text(response.error()));
  }
  // Runs before the status test, so that a refusal sent along with a skewed clock shows the clock
  // message, which the player can act on.
  OV_TRY_VOID(check_clock_skew(response->headers, now));
  // The body may hold any bytes; the error message is later cut by UTF-8 sequences, which needs
  // this conversion first.
  const std::string text = text::to_lossy_utf8(response->body);
  if (response->status < 200 || response->status > 299) {
    const LauncherApiError error = launcher_api_error_message(response->status, text);
    return fail("[" + error.code + "] Backend launcher a refusé l'autorisation (" +
                http::status_text(response->status) + "): " + error.message);
  }
  auto parsed = json::parse_bounded(text);
  if (!parsed) return fail("Réponse launcher invalide: " + parsed.error().text());
  if (!parsed->is_object() || !parsed->contains("data")) return fail("Réponse launcher sans champ data");
  const nlohmann::json& data = (*parsed)["data"];
  if (!data.is_object() || !data.contains("token") || !data["token"].is_string())
    return fail("Token launcher absent de la réponse");
  // "unknown" stays as the expiry when the reply has no expiresAt or one that is not a string; a
  // missing expiry does not fail the exchange.
  LauncherSessionToken token{data["token"].get<std::string>(), "unknown"};
  OV_TRY_VOID(validate_launcher_session_token(token.token));
  if (const auto expires = data.find("expiresAt"); expires != data.end() && expires->is_string())
    token.expires_at = expires->get<std::string>();
  log::info(kSessionTokenLog, "Session launcher valide jusqu'à {}", token.expires_at);
  return token;
}

}  // namespace

// A missing header, or one with bytes other than tab and visible ASCII, skips the check and counts
// as success. A readable header that does not parse as a date is a failure.
Status check_clock_skew(const std::vector<http::Header>& headers, const Clock& now) {
  const http::Header* date = nullptr;
  for (const auto& h : headers) {
    if (text::equals_ignoring_ascii_case(h.name, "Date")) {
      date = &h;
      break;
    }
  }
  if (date == nullptr) return {};
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and the
  // upper bound would not catch them.
  for (const unsigned char c : date->value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  }
  auto server = time::parse_rfc2822(date->value);
  if (!server) return fail("Header Date serveur invalide: " + server.error().text());
  // An empty function means the system clock; passing one lets the caller fix the time.
  const auto local = now ? now() : std::chrono::system_clock::now();
  const auto skew = std::chrono::duration_cast<std::chrono::seconds>(local - *server).count();
  // The sign is dropped, so a clock that is ahead and one that is behind are treated alike. The
  // cast to whole seconds cuts fractions: 300.9 s counts as 300 and passes, 301 s fails.
  const long long seconds = std::llabs(skew);
  if (seconds <= 300) return {};
  return fail("Horloge système décalée de plus de 5 minutes (" + std::to_string(seconds) +
              "s). Corrigez la date/heure Windows/macOS puis relancez le launcher; l'authentification Microsoft "
              "peut échouer avec une horloge incorrecte.");
}

LauncherApiError launcher_api_error_message(int status, std::string_view body) {
  const std::string raw(text::trim(body));
  std::string message = raw;
  auto parsed = json::parse_bounded(body);
  if (parsed && parsed->is_object()) {
    const auto error = parsed->find("error");
    const auto msg = parsed->find("message");
    // Only one field is chosen, by type and not by content. With {"error":" ","message":"x"} the
    // blank `error` still wins, and the message becomes the raw body, not "x".
    const nlohmann::json* chosen = nullptr;
    if (error != parsed->end() && error->is_string()) {
      chosen = &*error;
    } else if (msg != parsed->end() && msg->is_string()) {
      chosen = &*msg;
    }
    if (chosen != nullptr) {
      const std::string trimmed(text::trim(chosen->get_ref<const std::string&>()));
      message = trimmed.empty() ? raw : trimmed;
    }
  }
  message = first_chars(message, 200);
  std::string code = "LAUNCHER_AUTH_UNAVAILABLE";
  if (status == 400) {
    // The search sees the message after the cut to 200 characters. Only ASCII letters are lowered,
    // which is enough because the phrase holds no accent: "Mise à JOUR REQUISE" matches.
    code = text::ascii_lower(message).find("jour requis") != std::string::npos ? "LAUNCHER_UPDATE_REQUIRED"
                                                                               : "LAUNCHER_AUTH_REJECTED";
  } else if (status == 401 || status == 403) {
    code = "LAUNCHER_AUTH_REJECTED";
  } else if (status == 429) {
    code = "LAUNCHER_AUTH_RATE_LIMITED";
  }
  // Any status without a branch above, such as 404 or 503, keeps LAUNCHER_AUTH_UNAVAILABLE.
  return {code, message};
}

Status validate_launcher_session_token(std::string_view token) {
  if (token.size() < 80 || token.size() > 1024) return fail("Token de session launcher de longueur invalide.");
  const std::size_t dot = token.find('.');
  // The second search starts just after the first dot, so "a.b.c" is refused here although each of
  // its characters is allowed.
  const bool one_dot = dot != std::string_view::npos && token.find('.', dot + 1) == std::string_view::npos;
  bool alphabet = true;
  for (const char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    alphabet = alphabet && ok;
  }
  // A dot at index 0 or at the last index would leave one half empty.
  if (!one_dot || dot == 0 || dot + 1 == token.size() || !alphabet)
    return fail("Token de session launcher mal formé.");
  return {};
}

Result<LauncherSessionToken> request_launcher_session_token(const AuthState& auth, const Clock& now) {
  // This failure comes before any request is sent and returns as it is, without the refusal
  // prefix. A token of white space alone counts as absent.
  if (!auth.access_token || text::trim(*auth.access_token).empty())
    return fail("Autorisation launcher impossible : session Microsoft absente. Reconnectez-vous.");
  auto token = exchange(auth, now);
  if (!token) return fail(kRefused + token.error().text());
  return token;
}

}  // namespace ov::launch
