/*
 * Fetches the description of the newest launcher release over HTTP, unpacks it from its envelope,
 * and can write such a record back as JSON. The field tables tie JSON member names to struct
 * members, and the record_spec overloads hand them to the JSON reader by type. A fetch goes
 * through client, URL, head check, bounded body and parse, then the envelope's own success flag
 * and data. The request callbacks share the body buffer and the refused status with the fetching
 * function, which reads both once send() has returned.
 */
#include "trust/bootstrap.hpp"

#include <memory>

#include "platform/http/client.hpp"
#include "platform/http/clients.hpp"
#include "platform/http/status.hpp"

namespace ov {

namespace {

using json::field;
using json::Presence;
constexpr Presence kRequired = Presence::Required;

constexpr json::Field<PlatformBuild> kBuildFields[] = {
    field<&PlatformBuild::url>("url", kRequired),
    field<&PlatformBuild::sha256>("sha256", kRequired),
    field<&PlatformBuild::size>("size", kRequired),
};

// Only platformBuilds may be left out: the record then holds an empty map, which is written back
// as {}.
constexpr json::Field<BootstrapManifest> kBootstrapFields[] = {
    field<&BootstrapManifest::version>("version", kRequired),
    field<&BootstrapManifest::url>("url", kRequired),
    field<&BootstrapManifest::changelog>("changelog", kRequired),
    field<&BootstrapManifest::published_at>("publishedAt", kRequired),
    field<&BootstrapManifest::size>("size", kRequired),
    field<&BootstrapManifest::sha256>("sha256", kRequired),
    field<&BootstrapManifest::platforms>("platforms", kRequired),
    field<&BootstrapManifest::critical>("critical", kRequired),
    field<&BootstrapManifest::platform_builds>("platformBuilds", Presence::Default),
};

// data may be missing so that {"success": false} still parses and reaches the success check
// instead of failing as a decoding error.
constexpr json::Field<ApiResponse> kApiResponseFields[] = {
    field<&ApiResponse::success>("success", kRequired),
    field<&ApiResponse::data>("data", Presence::Optional),
};

constexpr json::RecordSpec<PlatformBuild> kBuildSpec{"PlatformBuild", kBuildFields};
constexpr json::RecordSpec<BootstrapManifest> kBootstrapSpec{"BootstrapManifest", kBootstrapFields};
constexpr json::RecordSpec<ApiResponse> kApiResponseSpec{"ApiResponse", kApiResponseFields};

constexpr std::size_t kMaxRedirects = 10;

// A status outside 2xx ends the exchange at its head; the code comes back through this error.
struct StatusRefused {
  // 0 means no status was refused, which keeps it apart from real codes such as 404.
  int status = 0;
};

}  // namespace

// The argument carries no data; its type alone picks the overload.
const json::RecordSpec<PlatformBuild>& record_spec(std::type_identity<PlatformBuild>) {
  return kBuildSpec;
}
const json::RecordSpec<BootstrapManifest>& record_spec(std::type_identity<BootstrapManifest>) {
  return kBootstrapSpec;
}
const json::RecordSpec<ApiResponse>& record_spec(std::type_identity<ApiResponse>) {
  return kApiResponseSpec;
}

Result<BootstrapManifest> fetch_bootstrap_manifest(std::string_view api_base,
                                                   std::chrono::milliseconds timeout) {
  const std::string url_text = std::string(api_base) + "/api/updates";

  http::ClientConfig config;
  config.total_timeout = timeout;
  // The envelope names the download: a redirect must not leave https.
  config.redirect_policy = http::follow_https_redirects_up_to(kMaxRedirects);
  auto client = http::Client::create(std::move(config));
  if (!client) return fail("Erreur interne: " + client.error().text());

  // A malformed api_base is reported with the same opening text as an unreachable server, before
  // any request is sent.
  auto url = http::Url::parse(url_text);
  if (!url) return fail("Impossible de contacter le serveur de mise a jour: " + url.error().text());

  // The callbacks hold references to these two, so both must stay alive until send() returns.
  StatusRefused refused;
  std::string body;
  http::Request request;
  request.on_head = [&](const http::ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299) {
      refused.status = head.status;
      // This text does not reach the caller: the stored status is tested first after send() and
      // gives the message.
      return fail("status refused");
    }
    return {};
  };
  request.on_body = [&](std::string_view piece) -> Status {
    // Tested before the append, so the buffer never grows past the limit. With 4194300 bytes held,
    // a piece of 4 still fits and a piece of 5 ends the exchange.
    if (body.size() + piece.size() > kBootstrapBodyLimit) {
      return fail("response body larger than " + std::to_string(kBootstrapBodyLimit) + " bytes");
    }
    body.append(piece);
    return {};
  };

  auto response = (*client)->send(*url, std::move(request));
  if (!response) {
    const http::Failure& f = response.error();
    // A refusal in on_head also comes back as a failed send, so it must be tested before the two
    // general cases or it would be reported as a read or connection error.
    if (refused.status != 0) {
      return fail("Le serveur a repondu avec le statut " + http::status_text(refused.status));
    }
    // Once the head is in, the failure lies in reading the body, the size limit included.
    if (f.head_received) return fail("Erreur de lecture de la reponse serveur: " + http::failure_text(f));
    return fail("Impossible de contacter le serveur de mise a jour: " + http::failure_text(f));
  }

  auto envelope = json::read_text<ApiResponse>(body);
  if (!envelope) {
    return fail("Erreur de lecture de la reponse serveur: error decoding response body: " +
                envelope.error().text());
  }
  // Tested before data, so an envelope with success=false is refused even when it carries a
  // manifest.
  if (!envelope->success) return fail("Le serveur a indique une erreur (success=false)");
  if (!envelope->data) return fail("Aucune donnee de mise a jour disponible");
  return std::move(*envelope->data);
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output.
nlohmann::ordered_json bootstrap_manifest_to_json(const BootstrapManifest& m) {
  using J = nlohmann::ordered_json;
  J out = J::object();
  out["version"] = m.version;
  out["url"] = m.url;
  out["changelog"] = m.changelog;
  out["publishedAt"] = m.published_at;
  out["size"] = m.size;
  out["sha256"] = m.sha256;
  // Made an array first, so that an empty list is written as [] and not as null.
  out["platforms"] = J::array();
  for (const auto& p : m.platforms) out["platforms"].push_back(p);
  out["critical"] = m.critical;
  J builds = J::object();
  // The map iterates by ascending name, whatever order the builds were read in.
  for (const auto& [name, b] : m.platform_builds) {
    builds[name] = J{{"url", b.url}, {"sha256", b.sha256}, {"size", b.size}};
  }
  out["platformBuilds"] = std::move(builds);
  return out;
}

}  // namespace ov
