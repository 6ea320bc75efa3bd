/*
 * Turns compressed bytes pulled from another ByteReader into plain ones, one caller's buffer at a
 * time. A read passes through read(), which remembers the first error, to inflate_into(), which
 * sets zlib up on first use and refills the input buffer when zlib has used it up. Input not yet
 * consumed stays in the zlib stream between calls, and the source is held by reference, so it must
 * outlive the reader.
 */
#include "platform/archive/gzip.hpp"

#include <zlib.h>

#include <string>

namespace ov::archive {

namespace {
constexpr std::size_t kInputSize = 64 * 1024;
// Gzip framing only (no zlib or raw streams), largest window.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

std::string zlib_text(const z_stream& s, int code) {
  if (s.msg) return std::string("gzip: ") + s.msg;
  return std::string("gzip: ") + zError(code);
}
}  // namespace

GzipReader::GzipReader(ByteReader& source)
    : source_(source), stream_(std::make_unique<z_stream>()), input_(kInputSize) {}

GzipReader::~GzipReader() {
  if (initialised_) inflateEnd(stream_.get());
}

Result<std::size_t> GzipReader::read(std::span<char> out) {
  if (error_) return fail(*error_);
  auto got = inflate_into(out);
  if (!got) error_ = got.error();
  return got;
}

Result<std::size_t> GzipReader::inflate_into(std::span<char> out) {
  if (out.empty() || finished_) return 0;
  z_stream& s = *stream_;
  if (!initialised_) {
    const int rc = inflateInit2(&s, kGzipWindowBits);
    if (rc != Z_OK) return fail(zlib_text(s, rc));
    initialised_ = true;
  }
  // zlib counts in uInt.
  const std::size_t want = std::min<std::size_t>(out.size(), 1u << 30);
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(want);
  // Returning 0 would look like the end to the caller, so the loop goes on while zlib takes input
  // without giving output, as in the header.
  while (s.avail_out == want) {
    if (s.avail_in == 0 && !source_ended_) {
      const std::size_t n = OV_TRY(source_.read(input_));
      if (n == 0) {
        source_ended_ = true;
      } else {
        s.next_in = reinterpret_cast<Bytef*>(input_.data());
        s.avail_in = static_cast<uInt>(n);
      }
    }
    const int rc = inflate(&s, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // The trailer's CRC-32 and length have been checked; whatever follows the member is left unread.
      finished_ = true;
      break;
    }
    // Z_BUF_ERROR only means that no progress was possible; it is fatal once no more input can
    // come.
    if (rc == Z_BUF_ERROR && s.avail_in == 0 && source_ended_) return fail("gzip: unexpected end of stream");
    if (rc == Z_NEED_DICT) return fail("gzip: stream needs a preset dictionary");
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(zlib_text(s, rc));
  }
  return want - s.avail_out;
}

}  // namespace ov::archive
