// OpenSSL's random bytes and its queued error as text, for the device key and the vault's records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov {

// The text of OpenSSL's earliest queued error, or `fallback` when none is queued; the queue is emptied.
std::string openssl_error_text(std::string_view fallback);

Status random_bytes(unsigned char* out, std::size_t size);

}  // namespace ov
