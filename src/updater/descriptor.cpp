// The update descriptor: its records, the clock check against the server's Date, the status texts and the
// one fetch both update commands make.
#include "updater/descriptor.hpp"

#include <cstdlib>

#include "platform/http/url.hpp"
#include "platform/json/unique_keys.hpp"
#include "platform/time/rfc2822.hpp"

namespace ov::updater {

namespace {

using json::field;
using json::Presence;

// Each row ties a JSON key to a member by pointer, so renaming a member leaves the key untouched,
// and changing a key string changes what the server must send.
constexpr json::Field<UpdateSignatureEntry> kSignatureEntryFields[] = {
    field<&UpdateSignatureEntry::key_id>("keyId", Presence::Default),
    field<&UpdateSignatureEntry::sig>("sig", Presence::Default),
};

// Only version and url are Required, since no offer can be made without them. Optional goes with
// the std::optional members, Default with the plain ones, which start out as zero or empty.
constexpr json::Field<ServerUpdate> kUpdateFields[] = {
    field<&ServerUpdate::version>("version", Presence::Required),
    field<&ServerUpdate::url>("url", Presence::Required),
    field<&ServerUpdate::changelog>("changelog", Presence::Optional),
    field<&ServerUpdate::size>("size", Presence::Default),
    field<&ServerUpdate::sha256>("sha256", Presence::Optional),
    field<&ServerUpdate::signature>("signature", Presence::Optional),
    field<&ServerUpdate::signatures>("signatures", Presence::Default),
    field<&ServerUpdate::min_version>("minVersion", Presence::Optional),
    field<&ServerUpdate::critical>("critical", Presence::Optional),
};

constexpr json::Field<ServerUpdateResponse> kResponseFields[] = {
    field<&ServerUpdateResponse::data>("data", Presence::Optional),
};

constexpr json::RecordSpec<UpdateSignatureEntry> kSignatureEntrySpec{"UpdateSignatureEntry",
                                                                     kSignatureEntryFields};
constexpr json::RecordSpec<ServerUpdate> kUpdateSpec{"ServerUpdate", kUpdateFields, true};
constexpr json::RecordSpec<ServerUpdateResponse> kResponseSpec{"ServerUpdateResponse", kResponseFields, true};

// The bound is inclusive: 300 s passes and 301 s is refused. The refusal text spells it out as 5
// minutes, so the two change together.
constexpr std::int64_t kMaxSkewSeconds = 300;

// The cast makes bytes from 0x80 up compare as 128 to 255 whatever the sign of char. An empty
// value passes here and is left to the date parser.
bool header_is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

}  // namespace

// The tag carries a type and no data: it picks the overload, and its template argument lets
// argument-dependent lookup find these functions in this namespace.
const json::RecordSpec<UpdateSignatureEntry>& record_spec(std::type_identity<UpdateSignatureEntry>) {
  return kSignatureEntrySpec;
}
const json::RecordSpec<ServerUpdate>& record_spec(std::type_identity<ServerUpdate>) { return kUpdateSpec; }
const json::RecordSpec<ServerUpdateResponse>& record_spec(std::type_identity<ServerUpdateResponse>) {
  return kResponseSpec;
}

// Goes over the body twice: once into the record, once as a whole document of which only the
// success counts. When both would fail, the record reader's error is the one reported.
Result<ServerUpdateResponse> parse_server_update_response(std::string_view body) {
  auto record = json::read_text<ServerUpdateResponse>(body);
  if (!record) return fail(std::move(record).error());
  // The record reader skips undeclared members unread; a key repeated inside them is refused all the same.
  if (auto unique = json::parse_unique_keys(body); !unique) return fail(std::move(unique).error());
  return record;
}

// Works on the head alone, so it can run before the body is judged. With a Date 301 s behind or
// ahead of `now` the player reads "(301s)".
std::optional<std::string> check_update_clock_skew(const http::ResponseHead& head,
                                                   std::chrono::system_clock::time_point now) {
  const std::optional<std::string> date = head.header("Date");
  if (!date || !header_is_visible_ascii(*date)) return std::nullopt;
  // From here a Date is present and printable, so one that does not parse is refused, unlike a
  // missing one.
  const auto instant = time::parse_rfc2822(*date);
  if (!instant) return "Header Date serveur invalide: " + instant.error().text();
  // The cast drops the fraction toward zero: a gap of 300.9 s counts as 300 and passes.
  const auto diff = std::chrono::duration_cast<std::chrono::seconds>(now - *instant).count();
  const std::int64_t skew = std::llabs(diff);
  if (skew <= kMaxSkewSeconds) return std::nullopt;
  return "Horloge système décalée de plus de 5 minutes (" + std::to_string(skew) +
         "s). Corrigez la date/heure Windows/macOS avant de vérifier ou installer les mises à jour.";
}

// A redirect status that reaches this point, such as 302, gets the general server-error text with
// its number.
std::optional<std::string> update_status_message(int status, std::string_view platform) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 404) {
    return "Plateforme non supportée : aucun build n'est disponible pour " + std::string(platform) +
           " (le serveur a répondu 404).";
  }
  return "Le serveur de mise à jour a répondu avec une erreur (HTTP " + std::to_string(status) + ").";
}

// Both parts go in as they stand, with no escaping and no slash removed: a base ending in "/"
// would give "//api/updates".
std::string update_descriptor_url(std::string_view api_base, std::string_view platform) {
  return std::string(api_base) + "/api/updates?platform=" + std::string(platform);
}

namespace {

// The server named in the player's texts: the API base without its scheme.
std::string server_name(std::string_view api_base) {
  const std::size_t scheme = api_base.find("://");
  return std::string(scheme == std::string_view::npos ? api_base : api_base.substr(scheme + 3));
}

// Used when no response head was obtained, which includes an address that does not parse.
std::string unreachable(std::string_view server, std::string_view detail) {
  return "Serveur injoignable: le serveur de mise à jour " + std::string(server) +
         " ne répond pas. Vérifiez votre connexion internet puis réessayez. (" + std::string(detail) + ")";
}

// Used once the head has passed the clock and status tests but the body broke off, grew too long
// or did not parse.
std::string invalid_answer(std::string_view server, std::string_view detail) {
  return "Réponse invalide: le serveur de mise à jour " + std::string(server) +
         " a envoyé une description de mise à jour illisible. Réessayez plus tard ; si cela persiste, prévenez le "
         "staff Ombrel Vale. (" + std::string(detail) + ")";
}

}  // namespace

Result<std::optional<ServerUpdate>> fetch_update_descriptor(const http::Client& client, std::string_view api_base,
                                                            std::string_view platform) {
  const std::string server = server_name(api_base);
  const auto url = http::Url::parse(update_descriptor_url(api_base, platform));
  if (!url) return fail(unreachable(server, url.error().text()));

  // Kept outside the callbacks because a transfer can fail after its head arrived, and the head
  // then still decides which text the player gets.
  std::optional<http::ResponseHead> head;
  std::string body;
  http::Request request;
  request.on_head = [&](const http::ResponseHead& h) -> Status {
    head = h;
    return {};
  };
  request.on_body = [&](std::string_view piece) -> Status {
    // The body never exceeds the limit, as each piece is tested before it is added, so the
    // subtraction cannot wrap. With 4 bytes of room left, a piece of 4 is taken and one of 5 ends
    // the transfer.
    if (piece.size() > kMaxDescriptorBytes - body.size()) {
      return fail("corps de réponse de plus de " + std::to_string(kMaxDescriptorBytes) + " octets");
    }
    body.append(piece);
    return {};
  };
  // The callbacks hold references to `head` and `body`, so both must outlive this call.
  const auto response = client.send(*url, std::move(request));
  if (!head) {
    return fail(unreachable(server, response ? std::string("no response head") : http::failure_text(response.error())));
  }

  // The order decides the message. A wrong clock is named even when the status is an error too,
  // and a 404 whose page breaks off or is too long is still reported as an unsupported platform,
  // since the failed transfer is looked at last.
  if (auto skew = check_update_clock_skew(*head, std::chrono::system_clock::now())) return fail(std::move(*skew));
  if (auto status = update_status_message(head->status, platform)) return fail(std::move(*status));
  if (!response) return fail(invalid_answer(server, http::failure_text(response.error())));

  auto parsed = parse_server_update_response(body);
  if (!parsed) return fail(invalid_answer(server, "error decoding response body: " + parsed.error().text()));
  return std::move(parsed->data);
}

}  // namespace ov::updater
