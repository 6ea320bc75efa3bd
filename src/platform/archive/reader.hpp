// A pull reader of bytes, the one interface the gzip and tar layers stack on, and a buffered file reader.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace ov::archive {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills the front of `out`; 0 means the end (or an empty `out`). Errors are texts ready to embed.
  virtual Result<std::size_t> read(std::span<char> out) = 0;
};

// Reads until `out` is full or the source ends; the count read.
Result<std::size_t> read_full(ByteReader& reader, std::span<char> out);

// Reads an open file through a buffer of its own.
class FileReader final : public ByteReader {
 public:
  static constexpr std::size_t kBufferSize = 256 * 1024;
  // Opens `path` read-only, close-on-exec. The error is the system's text.
  static Result<std::unique_ptr<FileReader>> open(const std::filesystem::path& path);
  explicit FileReader(fs::UniqueFd fd);
  Result<std::size_t> read(std::span<char> out) override;

 private:
  fs::UniqueFd fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Reads a byte range held in memory; for tests and small archives.
class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::span<const char> bytes) : bytes_(bytes) {}
  Result<std::size_t> read(std::span<char> out) override;

 private:
  std::span<const char> bytes_;
};

}  // namespace ov::archive
