// The token vault's device key: its file in the app data directory and the copy the process keeps.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/error.hpp"

namespace ov {

namespace log {
// The vault's log target, beside the vault so that the log names no module above it.
inline constexpr std::string_view kCryptoStore = "ombrel_vale_launcher_lib::crypto_store";
}  // namespace log

class Context;

inline constexpr std::string_view kDeviceKeyFileName = ".device.key";
inline constexpr std::size_t kDeviceKeySize = 32;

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

// Retries an operation that answers 0 or an errno value: EAGAIN, ETIMEDOUT and EINTR are retried after 25,
// 50, 75 and 100 ms (five attempts at most); anything else, or the fifth failure, is final.
int retry_transient_io(const std::function<int()>& op,
                       const std::function<void(std::chrono::milliseconds)>& wait);

}  // namespace ov
