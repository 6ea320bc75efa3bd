// The token vault's records: AES-256-GCM blobs sealed with the device key, and the custom-login token's
// claims read from one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "store/token_status.hpp"

namespace ov {

class Context;

inline constexpr std::size_t kNonceSize = 12;

// The compact EncryptedBlob text {"nonce":..,"ciphertext":..}: a fresh 12-byte nonce, then the token's bytes
// and the 16-byte tag, both in standard Base64.
Result<std::string> encrypt_token_text(Context& ctx, std::string_view token);
// The token inside an EncryptedBlob text.
Result<std::string> decrypt_encrypted_blob(Context& ctx, std::string_view blob_text);

// Decrypts a custom-login token and reads its payload claims; the signature is not examined.
Result<TokenStatus> decode_jwt_claims(Context& ctx, std::string_view blob_text, std::int64_t now);

}  // namespace ov
