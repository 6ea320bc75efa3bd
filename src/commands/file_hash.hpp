// SHA-256 of a file on disk, read through one fixed buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace ov {

// The digest as 64 lowercase hexadecimal characters, or the system's error text. When given, `counter` grows by
// the bytes of each read as it happens (shared progress of parallel hashing).
Result<std::string> sha256_file_hex(const std::filesystem::path& path, std::atomic<uint64_t>* counter = nullptr);

}  // namespace ov
