/*
 * Turns manifest JSON, a hex key and a Base64 signature into bytes and checks them with OpenSSL's
 * Ed25519. verify_manifest_signature runs the whole chain: parse, take the signature text, build
 * the canonical bytes, decode key and signature, verify, and only then read the typed manifest.
 * verify_ed25519 is where OpenSSL is called, and it screens the key first. The smaller functions
 * are also used by the gate in manifest_verify.cpp, which has its own error texts and adds the
 * floor.
 */
#include "trust/signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <fmt/core.h>

#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "platform/log/log.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/hex.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov {

namespace {

const std::string kSignatureLog = log::module_target("launch::security");

// The character at `pos` for a message: the UTF-8 sequence starting there, or the byte read as Latin-1.
std::string character_at(std::string_view text, std::size_t pos) {
  bool valid = false;
  const std::size_t len = text::utf8_sequence_length(text, pos, &valid);
  if (valid) return std::string(text.substr(pos, len));
  // Only a byte of 0x80 or more gets here, since ASCII is a valid sequence. It becomes two UTF-8
  // bytes: 0xE9 gives 0xC3 0xA9. The error message thus stays valid UTF-8.
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  std::string out;
  out += static_cast<char>(0xC0 | (c >> 6));
  out += static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

// The points whose eighth multiple is the identity, in their canonical encodings (y below p, the sign bit
// only where x is not 0): under any of them a signature R = identity, S = 0 verifies for part of all
// messages. Every other encoding of these points has y >= p or a sign bit on x = 0, refused below, so the
// table is the whole set.
constexpr std::array<std::array<unsigned char, 32>, 8> kSmallOrderPoints = {{
    {0x01},                                                                                 // identity
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // order 2
    {0x00},                                                                                 // order 4
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},  // order 4
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},  // order 8
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0xfa},  // order 8
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},  // order 8
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x85},  // order 8
}};

// Compares 32 bytes without looking at the key's length, so the caller must have checked it. Table
// rows written with one byte are filled up with zeros by the language.
bool has_small_order(std::string_view key) {
  return std::any_of(kSmallOrderPoints.begin(), kSmallOrderPoints.end(), [&](const auto& point) {
    return std::memcmp(point.data(), key.data(), point.size()) == 0;
  });
}

// The key as RFC 8032 decodes it: y is the low 255 bits, little-endian, and must lie below p = 2^255 - 19;
// x = 0 (y = 1 or y = p - 1) admits no sign bit. Refused as well: all zero bytes, the identity (y = 1),
// under which a forged signature verifies for any message, and every other point of small order.
bool is_weak_key(std::string_view key) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(key[i]); };
  const bool sign = (byte(31) & 0x80) != 0;
  // The top bit of the last byte is the sign of x, so it is masked off before y is examined.
  const unsigned char top = byte(31) & 0x7F;
  bool all_zero = true;
  bool middle_zero = true;  // bytes 1 to 30
  bool middle_ones = true;
  for (std::size_t i = 0; i < 32; ++i) {
    if (byte(i) != 0) all_zero = false;
    if (i == 0 || i == 31) continue;
    if (byte(i) != 0) middle_zero = false;
    if (byte(i) != 0xFF) middle_ones = false;
  }
  const bool high_ones = top == 0x7F && middle_ones;  // y >= 2^255 - 256
  // p is encoded as 0xED, thirty 0xFF bytes and 0x7F. With all the high bits set, the first byte
  // alone decides: 0xED to 0xFF are the 19 values from p to 2^255 - 1.
  const bool not_below_p = high_ones && byte(0) >= 0xED;
  // The sign bit is left out of this test, so y = 1 is refused with or without it; the table holds
  // only the form without.
  const bool y_is_one = top == 0 && middle_zero && byte(0) == 1;
  const bool y_is_p_minus_one = high_ones && byte(0) == 0xEC;
  // y = p - 1 without a sign bit is a proper encoding and passes this line; the table then refuses
  // it as the point of order 2.
  if (all_zero || not_below_p || y_is_one || (sign && y_is_p_minus_one)) return true;
  return has_small_order(key);
}

// These deleters let unique_ptr release the OpenSSL objects on each early return of
// verify_ed25519.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct DigestCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// Takes the value by copy or move because it erases from it. Only top-level members go: a nested
// "signature" stays covered by the signature.
Result<std::string> canonical_manifest_bytes(json::Value value) {
  if (value.is_object()) {
    value.erase("signature");
    value.erase("signatures");
  }
  return json::write_compact(value);
}

std::string strip_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool valid = false;
    char32_t cp = 0;
    const std::size_t len = text::utf8_sequence_length(text, pos, &valid, &cp);
    // White space can take several bytes (U+00A0 is 0xC2 0xA0), hence the walk by sequence.
    // Invalid bytes are kept, so they reach the Base64 decoder instead of vanishing.
    if (!valid || !text::is_unicode_white_space(cp)) out.append(text.substr(pos, len));
    pos += len;
  }
  return out;
}

// An empty text succeeds with zero bytes, so callers must check for 32. The position in the error
// counts bytes, not characters.
Result<std::string> decode_public_key_hex(std::string_view text) {
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int v = text::hex_digit_value(text[i]);
    if (v < 0) return fail(fmt::format("Invalid character '{}' at position {}", character_at(text, i), i));
    // The even digit fills the high half and the odd one is merged into it: "3f" writes 0x30, then
    // 0x30 | 0x0F = 0x3F.
    out[i / 2] = static_cast<char>(i % 2 == 0 ? v << 4 : (static_cast<unsigned char>(out[i / 2]) | v));
  }
  return out;
}

Result<std::string> decode_signature_text(std::string_view text) {
  return text::base64_decode(strip_whitespace(text::trim(text)));
}

std::vector<std::string> collect_signature_key_ids(const std::vector<ManifestSignatureEntry>& entries) {
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (const auto& e : entries) ids.push_back(e.key_id);
  return ids;
}

bool verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message) {
  // The length tests must stay first: is_weak_key reads 32 bytes unconditionally.
  if (public_key.size() != 32 || signature.size() != 64 || is_weak_key(public_key)) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
      public_key.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, DigestCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL requires this and
  // the one-shot EVP_DigestVerify, with no incremental updates.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // 0 means a mismatch and a negative value an error; comparing with 1 turns both into false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

Result<ModpackManifest> verify_manifest_signature(std::string_view raw, std::string_view public_key_hex) {
  auto value = json::parse(raw);
  if (!value) return fail(std::move(value).error().context("Manifest JSON invalide"));

  const json::Value* member = value->find("signature");
  // A signature that is not a string is treated like a missing one.
  const std::string_view signature = member && member->is_string() ? text::trim(member->as_string()) : "";
  if (signature.empty())
    return fail("Manifest non signé alors que la signature est requise. Synchronisation bloquée.");

  // `signature` is a view into the parsed value. The copy must be made before that value is moved
  // away and its signature member erased on the next step.
  const std::string signature_text(signature);
  auto canonical = canonical_manifest_bytes(std::move(*value));
  if (!canonical) return fail(std::move(canonical).error().context("Sérialisation canonique du manifest"));

  auto key = decode_public_key_hex(public_key_hex);
  if (!key) return fail(std::move(key).error().context("Clé publique hexadécimale invalide"));
  if (key->size() != 32) return fail("Chargement de la clé publique Ed25519: Invalid public key");

  auto bytes = decode_signature_text(signature_text);
  if (!bytes) return fail(std::move(bytes).error().context("Signature base64 invalide"));
  if (bytes->size() != 64) return fail("Signature Ed25519 mal formée: Invalid signature");

  if (!verify_ed25519(*key, *bytes, *canonical)) {
    return fail("Signature du manifest invalide. Synchronisation bloquée pour protéger l'installation.");
  }
  log::info(kSignatureLog, "Signature Ed25519 du manifest vérifiée.");

  // The typed reading comes after the check, so a caller receives no manifest built from
  // unverified text. It uses the raw text, which still holds the signature members.
  auto manifest = deserialize_modpack_manifest(raw);
  if (!manifest)
    return fail(std::move(manifest).error().context("Désérialisation du manifest après vérification"));
  return manifest;
}

}  // namespace ov
