/*
 * Passes a raw manifest through ordered gates: presence, typed reading, a signature member,
 * canonical bytes, signature decoding, Ed25519, then the floor. The first gate that fails ends the
 * call with its own message. The floor comes last because enforcing it can write to disk, so only
 * a version covered by a checked signature can raise it.
 */
#include "trust/manifest_verify.hpp"

#include "app/context.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/trim.hpp"
#include "trust/modpack_floor.hpp"
#include "trust/signature.hpp"

namespace ov {

namespace {

// Gives "[]" for no ids. The ids are logged before the signature is checked, so each one is quoted
// first.
std::string key_id_list(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::quoted_for_message(ids[i]);
  }
  out += "]";
  return out;
}

// The key as bytes, or nothing (a wrong build setting) after its warning.
std::optional<std::string> manifest_key(std::string_view public_key_hex) {
  auto key = decode_public_key_hex(public_key_hex);
  if (!key) {
    log::warn(log::kCommands, "Cle publique manifest hex invalide ignoree: {}", key.error().text());
    return std::nullopt;
  }
  // Exactly 64 hex digits pass. An empty text decodes to zero bytes without an error and is
  // stopped here.
  if (key->size() != 32) {
    log::warn(log::kCommands, "Cle publique manifest invalide ignoree: Invalid public key");
    return std::nullopt;
  }
  return std::move(*key);
}

}  // namespace

Result<VerifiedManifest> verify_signed_manifest(const Context& ctx, const std::optional<std::string>& raw) {
  return verify_signed_manifest(ctx, raw, ctx.settings().manifest_public_key_hex);
}

Result<VerifiedManifest> verify_signed_manifest(const Context& ctx, const std::optional<std::string>& raw,
                                                std::string_view public_key_hex) {
  // Trimming serves this test only; the text is parsed and returned untrimmed.
  if (!raw || text::trim(*raw).empty()) {
    return fail(
        "Manifest signé manquant: cette opération exige le manifest brut signé (Ed25519). Resynchronisez le "
        "modpack pour récupérer un manifest signé.");
  }
  auto manifest = deserialize_modpack_manifest(*raw);
  if (!manifest) return fail("Manifest signé illisible: " + manifest.error().text());

  // The manifest's own `require_signature` is only logged: setting it to false does not let an
  // unsigned manifest through.
  if (!manifest->signature || manifest->signature->empty()) {
    log::error(log::kCommands, "Manifest non signé refusé (strict=true, require_signature={}).",
               manifest->require_signature);
    return fail("Manifest non signé. Synchronisation bloquée — installation protégée.");
  }

  // Parsed a second time as a generic value, so that members the typed manifest has no field for
  // are still part of the signed bytes.
  auto value = json::parse(*raw);
  if (!value) return fail("Parsing du manifest echoue: " + value.error().text());
  auto canonical = canonical_manifest_bytes(std::move(*value));
  if (!canonical) return fail("Serialisation echouee: " + canonical.error().text());

  // The additional signatures are counted and named in the log but play no part in the decision.
  if (!manifest->signatures.empty()) {
    log::info(log::kCommands,
              "Manifest porte {} signature(s) additionnelle(s) (parsing seul, non appliquées): {}",
              manifest->signatures.size(), key_id_list(collect_signature_key_ids(manifest->signatures)));
  }

  auto signature = decode_signature_text(*manifest->signature);
  if (!signature) return fail("Décodage base64 échoué: " + signature.error().text());
  if (signature->size() != 64) return fail("Signature invalide: Invalid signature");

  const std::optional<std::string> key = manifest_key(public_key_hex);
  // An unusable key ends in the same refusal as a wrong signature; only the earlier warning in the
  // log tells them apart.
  if (!key || !verify_ed25519(*key, *signature, *canonical)) {
    log::error(log::kCommands, "Signature du manifest invalide — synchronisation bloquee.");
    return fail("Signature du manifest invalide. Synchronisation bloquee pour proteger l'installation.");
  }
  log::info(log::kCommands, "Signature Ed25519 verifiee avec succes.");

  OV_TRY_VOID(enforce_modpack_floor(ctx, manifest->slug, manifest->version));
  return VerifiedManifest{std::move(*manifest), *raw};
}

}  // namespace ov
