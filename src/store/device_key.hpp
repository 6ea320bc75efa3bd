// The token vault: the device key file and its process cache, AES-256-GCM blobs, custom-login token checks.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov {

class Context;

inline constexpr std::string_view kDeviceKeyFileName = ".device.key";
inline constexpr std::size_t kDeviceKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;

// 32 key bytes, overwritten with zeros when released.
class DeviceKey {
 public:
  DeviceKey() = default;
  DeviceKey(const DeviceKey&) = default;
  DeviceKey& operator=(const DeviceKey&) = default;
  ~DeviceKey();

  std::array<unsigned char, kDeviceKeySize> bytes{};
  bool operator==(const DeviceKey& other) const;
};

// The only way to the key. The key file `.device.key` in the app data directory holds the 32 raw bytes (mode
// 0600); the process keeps the key it loaded or made per key path, and that copy wins over a file that
// changed since. A missing file is restored from `.device.key.replaced` or rewritten from the process key; a
// file of the wrong length is moved aside and replaced by a new key; an unreadable one fails and is left in
// place.
Result<DeviceKey> get_or_create_device_key(Context& ctx);

// The compact EncryptedBlob text {"nonce":..,"ciphertext":..}: a fresh 12-byte nonce, then the token's bytes
// and the 16-byte tag, both in standard Base64.
Result<std::string> encrypt_token_text(Context& ctx, std::string_view token);
// The token inside an EncryptedBlob text.
Result<std::string> decrypt_encrypted_blob(Context& ctx, std::string_view blob_text);

struct TokenStatus {
  std::string username;
  std::string expires_at;  // "2025-01-31T23:59:59+00:00", or "unknown" outside years 0000 to 9999
  bool valid = false;      // exp later than now
  std::int64_t remaining_seconds = 0;
};

// From the claims `sub` and `exp` at `now` (Unix seconds); exp - now cannot overflow.
TokenStatus make_token_status(std::string username, std::int64_t exp, std::int64_t now);
// Keys in the record's order: username, expiresAt, valid, remainingSeconds.
nlohmann::ordered_json token_status_json(const TokenStatus& status);
// "expirée", "valide (2h restantes)", "valide (1h 5m restantes)", "valide (59m restantes)",
// "expire bientôt".
std::string token_status_label(const TokenStatus& status);

// Decrypts a custom-login token and reads its payload claims; the signature is not examined.
Result<TokenStatus> decode_jwt_claims(Context& ctx, std::string_view blob_text, std::int64_t now);

// Retries an operation that answers 0 or an errno value: EAGAIN, ETIMEDOUT and EINTR are retried after 25,
// 50, 75 and 100 ms (five attempts at most); anything else, or the fifth failure, is final.
int retry_transient_io(const std::function<int()>& op,
                       const std::function<void(std::chrono::milliseconds)>& wait);

}  // namespace ov
