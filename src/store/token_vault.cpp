/*
 * Encrypts a token with AES-256-GCM under the device key and stores nonce and ciphertext as Base64
 * in a small JSON text; the way back checks each layer in turn. decode_jwt_claims builds on that
 * decryption: it takes the middle segment of the token, checks its claims and hands them to
 * make_token_status. Each failure returns an error that names the stage, and plaintext is released
 * only after its tag has been verified.
 */
#include "store/token_vault.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fmt/core.h>

#include "platform/json/json_util.hpp"
#include "platform/log/log.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/utf8.hpp"
#include "store/device_key.hpp"
#include "store/openssl_calls.hpp"

namespace ov {

namespace {

using Json = nlohmann::json;

// The tag is stored right after the ciphertext, inside the same Base64 field.
constexpr std::size_t kTagSize = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// EVP takes int lengths: feed long inputs in pieces.
constexpr std::size_t kCipherChunk = std::size_t{1} << 30;
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;

// GCM keeps the length, so the result is the ciphertext plus 16 bytes: a token of 100 bytes gives
// 116, and an empty one gives the tag alone. `nonce` must point to kNonceSize bytes.
Result<std::string> aes_gcm_encrypt(const DeviceKey& key, const unsigned char* nonce,
                                    std::string_view plain) {
  auto failed = [](std::string_view what) { return fail("Echec chiffrement: " + openssl_error_text(what)); };
  if (plain.size() > kMaxPlaintext) return fail("Echec chiffrement: plaintext longer than 2^36 bytes");
  CipherCtx c(EVP_CIPHER_CTX_new());
  if (!c) return failed("EVP_CIPHER_CTX_new failed");
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce read, at that length.
  if (EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1) {
    return failed("cipher set-up failed");
  }
  std::string out(plain.size() + kTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(plain.data());
  std::size_t done = 0;
  // An input of 3 GiB takes three rounds of 1 GiB; an empty one takes none.
  while (done < plain.size()) {
    const std::size_t piece = std::min(kCipherChunk, plain.size() - done);
    int len = 0;
    if (EVP_EncryptUpdate(c.get(), dst + done, &len, src + done, static_cast<int>(piece)) != 1) {
      return failed("encryption failed");
    }
    done += static_cast<std::size_t>(len);
  }
  int len = 0;
  // The tag exists only once the final step has run. That step adds no bytes in GCM, so the tag
  // goes at `plain.size()`.
  if (EVP_EncryptFinal_ex(c.get(), dst + done, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), dst + plain.size()) !=
          1) {
    return failed("encryption failed");
  }
  return out;
}

// Reads kNonceSize bytes from `nonce` without looking at its length; decrypt_encrypted_blob checks
// that first. A sealed text of exactly 16 bytes is an empty plaintext with its tag.
Result<std::string> aes_gcm_decrypt(const DeviceKey& key, const std::string& nonce, std::string_view sealed) {
  if (sealed.size() < kTagSize) return fail("Echec dechiffrement: ciphertext shorter than the 16-byte tag");
  auto failed = [](std::string_view what) {
    return fail("Echec dechiffrement: " + openssl_error_text(what));
  };
  const std::size_t size = sealed.size() - kTagSize;
  CipherCtx c(EVP_CIPHER_CTX_new());
  if (!c) return failed("EVP_CIPHER_CTX_new failed");
  if (EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(c.get(), nullptr, nullptr, key.bytes.data(),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1) {
    return failed("cipher set-up failed");
  }
  // Until the final step succeeds, these bytes are unverified and must not leave the function.
  std::string out(size, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(sealed.data());
  std::size_t done = 0;
  while (done < size) {
    const std::size_t piece = std::min(kCipherChunk, size - done);
    int len = 0;
    if (EVP_DecryptUpdate(c.get(), dst + done, &len, src + done, static_cast<int>(piece)) != 1) {
      return failed("decryption failed");
    }
    done += static_cast<std::size_t>(len);
  }
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), src + size, kTagSize);
  int len = 0;
  // The expected tag has to be set before the final step, which compares it with the one computed
  // over the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.get(), dst + done, &len) != 1) {
    // openssl_error_text reports the earliest queued error, so one left behind here would appear
    // as the cause of a later failure.
    ERR_clear_error();
    // The unverified plaintext is wiped before its memory is given back.
    OPENSSL_cleanse(out.data(), out.size());
    return fail("Echec dechiffrement: authentication failed (wrong key or altered data)");
  }
  return out;
}

// `record` carries its article, as in "an EncryptedBlob", because it goes straight into the
// message.
Result<Json> read_object(std::string_view text, std::string_view record) {
  Json value = OV_TRY(ov::json::parse_bounded(text));
  if (!value.is_object())
    return fail(fmt::format("invalid type: {}, expected {} object", json::describe_value(value), record));
  return value;
}

// An absent field and one of the wrong type get different messages; null counts as a wrong type,
// unlike in optional_string.
Result<std::string> required_string(const Json& object, std::string_view field) {
  const auto it = object.find(field);
  if (it == object.end()) return fail(fmt::format("missing field `{}`", field));
  if (!it->is_string())
    return fail(fmt::format("invalid type: {}, expected a string for field `{}`", json::describe_value(*it), field));
  return it->get<std::string>();
}

// Checks the type only; absent and null both pass, and the value is not returned.
Status optional_string(const Json& object, std::string_view field) {
  const auto it = object.find(field);
  if (it == object.end() || it->is_null() || it->is_string()) return {};
  return fail(fmt::format("invalid type: {}, expected a string for field `{}`", json::describe_value(*it), field));
}

// The parser stores non-negative integers as unsigned, hence two branches: -5 takes the first, 5
// the second. 2^63 does not fit and is refused, as is 1.0, which is a floating-point number.
Result<std::int64_t> required_i64(const Json& object, std::string_view field) {
  const auto it = object.find(field);
  if (it == object.end()) return fail(fmt::format("missing field `{}`", field));
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  return fail(
      fmt::format("invalid type: {}, expected a signed 64-bit integer for field `{}`", json::describe_value(*it), field));
}

// Steps over valid sequences to the first bad one: the bytes 'a', 'b', 0xFF give offset 2. Callers
// use it after the text has failed validation.
std::string utf8_error_text(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    bool valid = false;
    const std::size_t len = text::utf8_sequence_length(bytes, pos, &valid);
    if (!valid) break;
    pos += len;
  }
  return fmt::format("invalid UTF-8 at byte offset {}", pos);
}

}  // namespace

Result<std::string> encrypt_token_text(Context& ctx, std::string_view token) {
  Result<DeviceKey> key = get_or_create_device_key(ctx);
  if (!key) {
    log::error(log::kCryptoStore, "encrypt_token: coffre local indisponible: {}", key.error().text());
    return fail(key.error().text());
  }
  // Drawn anew for each call, because GCM loses its protection when a nonce repeats under the same
  // key. The same token therefore gives a different text each time.
  std::array<unsigned char, kNonceSize> nonce{};
  if (Status drawn = random_bytes(nonce.data(), nonce.size()); !drawn) {
    return fail("Echec chiffrement: " + drawn.error().text());
  }
  const std::string sealed = OV_TRY(aes_gcm_encrypt(*key, nonce.data(), token));
  const std::string_view nonce_bytes(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  // Base64 needs no JSON escaping; "nonce" comes first.
  return R"({"nonce":")" + text::base64_encode(nonce_bytes) + R"(","ciphertext":")" +
         text::base64_encode(sealed) + R"("})";
}

Result<std::string> decrypt_encrypted_blob(Context& ctx, std::string_view blob_text) {
  auto blob_error = [](const Error& e) { return fail("Echec parsing du blob chiffre: " + e.text()); };
  Result<Json> blob = read_object(blob_text, "an EncryptedBlob");
  if (!blob) return blob_error(blob.error());
  Result<std::string> nonce_text = required_string(*blob, "nonce");
  if (!nonce_text) return blob_error(nonce_text.error());
  Result<std::string> ciphertext_text = required_string(*blob, "ciphertext");
  if (!ciphertext_text) return blob_error(ciphertext_text.error());

  // Fetched only after both fields were found, so a malformed blob does not cause a key to be
  // created.
  const DeviceKey key = OV_TRY(get_or_create_device_key(ctx));

  Result<std::string> nonce = text::base64_decode(*nonce_text);
  if (!nonce) return fail("Decodage du nonce: " + nonce.error().text());
  // aes_gcm_decrypt reads exactly this many bytes, so a shorter nonce would be read past its end.
  if (nonce->size() != kNonceSize) {
    return fail(
        fmt::format("Nonce AES-GCM invalide: attendu {} octets, reçu {}.", kNonceSize, nonce->size()));
  }
  Result<std::string> sealed = text::base64_decode(*ciphertext_text);
  if (!sealed) return fail("Decodage du ciphertext: " + sealed.error().text());
  std::string plain = OV_TRY(aes_gcm_decrypt(key, *nonce, *sealed));
  if (!text::is_valid_utf8(plain)) return fail("UTF-8 invalide: " + utf8_error_text(plain));
  return plain;
}

// An expired token is not an error: it comes back as a status with `valid` false. Of the three
// segments only the middle one is decoded.
Result<TokenStatus> decode_jwt_claims(Context& ctx, std::string_view blob_text, std::int64_t now) {
  const std::string token = OV_TRY(decrypt_encrypted_blob(ctx, blob_text));

  const std::size_t first_dot = token.find('.');
  // Without the test, npos + 1 would wrap to 0 and the search would start again at the beginning.
  // In "a.b.c" the dots are at 1 and 3, so the payload is one character from index 2. A third dot
  // is refused.
  const std::size_t second_dot = first_dot == std::string::npos ? first_dot : token.find('.', first_dot + 1);
  if (second_dot == std::string::npos || token.find('.', second_dot + 1) != std::string::npos) {
    return fail("JWT invalide : mauvais nombre de segments");
  }
  // URL-safe or standard, padded or not: all become padded standard Base64.
  std::string payload = token.substr(first_dot + 1, second_dot - first_dot - 1);
  // The padding below fills up to a multiple of four: 6 characters get two '=', and 8 get none.
  for (char& c : payload) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (payload.size() % 4 != 0) payload += '=';
  Result<std::string> bytes = text::base64_decode(payload);
  if (!bytes) return fail("Décodage base64 échoué: " + bytes.error().text());
  if (!text::is_valid_utf8(*bytes)) return fail("JWT payload UTF-8 invalide: " + utf8_error_text(*bytes));

  auto claims_error = [](const Error& e) { return fail("JWT payload JSON invalide: " + e.text()); };
  Result<Json> claims = read_object(*bytes, "a JwtClaims");
  if (!claims) return claims_error(claims.error());
  Result<std::string> sub = required_string(*claims, "sub");
  if (!sub) return claims_error(sub.error());
  Result<std::int64_t> exp = required_i64(*claims, "exp");
  if (!exp) return claims_error(exp.error());
  Result<std::string> type = required_string(*claims, "type");
  if (!type) return claims_error(type.error());
  // These two do not reach the status, but a wrong type in either still rejects the claims.
  for (std::string_view optional : {"email", "role"}) {
    if (Status ok = optional_string(*claims, optional); !ok) return claims_error(ok.error());
  }

  // The values are judged after the types of all fields, so a malformed payload is reported as
  // such first.
  if (*type != "custom") return fail("JWT invalide : type incorrect (attendu 'custom')");
  if (sub->empty()) return fail("JWT invalide : sub (username) manquant");
  return make_token_status(std::move(*sub), *exp, now);
}

}  // namespace ov
