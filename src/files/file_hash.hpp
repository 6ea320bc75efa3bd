// SHA-256 of a file on disk, read through one fixed buffer; the digest of a file in the app data directory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov {

class Context;

// The digest as 64 lowercase hexadecimal characters, or the system's error text. When given, `counter` grows by
// the bytes of each read as it happens (shared progress of parallel hashing).
Result<std::string> sha256_file_hex(const std::filesystem::path& path, std::atomic<uint64_t>* counter = nullptr);

inline constexpr std::size_t kSha256BufferSize = 256 * 1024;

// The same over an open descriptor, read from where it stands to its end through a buffer of `buffer_size`,
// one per thread and kept between calls.
Result<std::string> sha256_fd_hex(int fd, std::size_t buffer_size = kSha256BufferSize,
                                  std::atomic<uint64_t>* counter = nullptr);

// Only a regular file, and the open never waits on a FIFO: a folder fails with EISDIR's text, any other kind
// of file with EINVAL's.
Result<std::string> sha256_regular_file_hex(const std::filesystem::path& path);

// The digest of a file inside the app data directory, read through the canonical path that was checked.
Result<std::string> calculate_sha256_hex(const Context& ctx, std::string_view path);

}  // namespace ov
