// Decompresses one gzip member (RFC 1952) through zlib; what follows the member is never read.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/archive/reader.hpp"

typedef struct z_stream_s z_stream;

namespace ov::archive {

// The member's CRC-32 and length trailer are checked before the end is reported: a bad header, a corrupt
// stream, a source that ends early and a trailer that does not match are all read errors ("gzip: ...").
class GzipReader final : public ByteReader {
 public:
  explicit GzipReader(ByteReader& source);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  Result<std::size_t> read(std::span<char> out) override;

 private:
  Result<std::size_t> inflate_into(std::span<char> out);

  ByteReader& source_;
  std::unique_ptr<z_stream> stream_;
  std::vector<char> input_;
  bool initialised_ = false;
  bool finished_ = false;
  bool source_ended_ = false;
  std::optional<Error> error_;  // once failed, every later read fails the same way
};

}  // namespace ov::archive
