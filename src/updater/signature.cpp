// The update descriptor's Ed25519 signature in its three message forms, and the signed minimum version.
#include "updater/signature.hpp"

#include <initializer_list>
#include <utility>

#include <fmt/core.h>

#include "platform/json/write.hpp"
#include "platform/log/log.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/trim.hpp"
#include "trust/signature.hpp"
#include "updater/versions.hpp"

namespace ov::updater {

namespace {

// The name is built on the first call and shared afterwards; initialisation of a local static is
// thread-safe.
const std::string& signature_log() {
  static const std::string t = log::module_target("updater");
  return t;
}

// An absent text and a blank one both become empty, so callers test only for that. The view points
// into the argument, which must outlive it.
std::string_view trimmed(const std::optional<std::string>& text) {
  return text ? ov::text::trim(*text) : std::string_view();
}

void append_member(std::string& out, std::string_view key, std::string_view value) {
  json::append_quoted(out, key);
  out += ':';
  json::append_quoted(out, value);
}

// An object of string members in the order given, no white space.
std::string string_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  // Members are written in the caller's order and never sorted, because a signature covers exact
  // bytes.
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // A length of 1 means only the opening brace is there, so the first member gets no comma.
    if (out.size() > 1) out += ',';
    append_member(out, key, value);
  }
  out += '}';
  return out;
}

}  // namespace

// Written out by hand because it mixes a flag, a null and strings. An absent `critical` counts as
// false: with no minimum the text begins {"critical":false,"minVersion":null,"sha256": and the
// rest follows. Changing the order, spacing or trimming breaks the match with signatures made over
// this form.
std::string update_message_v2(const ServerUpdate& update) {
  std::string out = "{\"critical\":";
  out += update.critical.value_or(false) ? "true" : "false";
  out += ",\"minVersion\":";
  const std::string_view min_version = trimmed(update.min_version);
  if (min_version.empty()) {
    out += "null";
  } else {
    json::append_quoted(out, min_version);
  }
  out += ',';
  append_member(out, "sha256", trimmed(update.sha256));
  out += ',';
  append_member(out, "url", update.url);
  out += ',';
  append_member(out, "version", update.version);
  out += '}';
  return out;
}

std::string update_message_canonical(const ServerUpdate& update) {
  return string_object({{"sha256", trimmed(update.sha256)}, {"url", update.url}, {"version", update.version}});
}

// Holds the same three members as the canonical form, but their different order gives different
// bytes, so a signature over one does not verify over the other.
std::string update_message_legacy(const ServerUpdate& update) {
  return string_object({{"version", update.version}, {"url", update.url}, {"sha256", trimmed(update.sha256)}});
}

// The result false covers both an unusable key and a signature that does not match; only the log
// tells them apart.
bool verify_with_update_key(std::string_view message, std::string_view signature, std::string_view public_key_hex) {
  const auto key = decode_public_key_hex(public_key_hex);
  if (!key) {
    log::warn(signature_log(), "Clé publique update hex invalide ignorée: {}", key.error().text());
    return false;
  }
  // An Ed25519 public key is exactly 32 bytes, 64 hex digits.
  if (key->size() != 32) {
    log::warn(signature_log(), "Clé publique update invalide ignorée: Invalid public key");
    return false;
  }
  return verify_ed25519(*key, signature, message);
}

// Checks that the signature and hash are present, decodes the signature once, then tries the forms
// from the one covering most to the one covering least. The first match decides the result. An
// unusable key fails all three attempts, logs its warning each time and ends in the final error.
Result<bool> verify_update_manifest(const ServerUpdate& update, std::string_view public_key_hex) {
  const std::string_view signature_text = trimmed(update.signature);
  if (signature_text.empty()) return fail("Mise à jour refusée : signature Ed25519 absente côté serveur.");
  if (trimmed(update.sha256).empty()) {
    return fail("Mise à jour refusée : SHA-256 absent — la signature ne couvrirait pas le binaire.");
  }
  // The writers take only strings and flags, so building the messages cannot fail.
  const std::string v2 = update_message_v2(update);
  const std::string canonical = update_message_canonical(update);
  const std::string legacy = update_message_legacy(update);

  const auto signature = text::base64_decode(signature_text);
  if (!signature) return fail("Décodage signature update échoué: " + signature.error().text());
  // An Ed25519 signature is always 64 bytes, so another length is refused before any form is
  // tried.
  if (signature->size() != 64) return fail("Signature update invalide: Invalid signature");
  // The additional signatures are only counted for the log and have no influence on the result.
  if (!update.signatures.empty()) {
    log::info(signature_log(),
              "Update porte {} signature(s) additionnelle(s) (parsing seul, non appliquées).",
              update.signatures.size());
  }

  if (verify_with_update_key(v2, *signature, public_key_hex)) {
    log::debug(signature_log(),
               "Signature Ed25519 de l'update vérifiée avec succès (format v2, control-plane signé).");
    return true;
  }
  // From here on a match returns false, which is still a success: the url, version and hash are
  // signed, but `critical` and `minVersion` are not and must not be acted on as if they were.
  if (verify_with_update_key(canonical, *signature, public_key_hex)) {
    log::debug(
        signature_log(),
        "Signature Ed25519 de l'update vérifiée avec succès (format canonique 3-champs, control-plane NON "
        "signé).");
    return false;
  }
  if (verify_with_update_key(legacy, *signature, public_key_hex)) {
    log::debug(signature_log(),
               "Signature Ed25519 de l'update vérifiée avec succès (format legacy v0.7.8, control-plane NON "
               "signé).");
    return false;
  }
  return fail("Signature Ed25519 de l'update invalide. Mise à jour bloquée.");
}

// The flag has the meaning of the value verify_update_manifest returns, so that check comes first.
Status check_min_version(const ServerUpdate& update, std::string_view running, bool signed_control_plane) {
  const std::string_view min_version = trimmed(update.min_version);
  if (min_version.empty()) return {};
  if (!signed_control_plane) {
    log::warn(signature_log(),
              "minVersion={} présent mais NON couvert par la signature → ignoré (non appliqué).",
              min_version);
    return {};
  }
  // Parts compare as numbers: running 1.9.0 against a minimum of 1.10.0 is Less, since 9 is below
  // 10, and is refused. Equal versions pass, and so do texts that cannot be compared.
  if (compare_update_versions(running, min_version) == VersionOrder::Less) {
    return fail(fmt::format("Votre launcher ({}) est trop ancien pour cette mise à jour sécurisée. Installez "
                            "manuellement la version {} ou plus récente.",
                            running, min_version));
  }
  return {};
}

}  // namespace ov::updater
