// The canonical and pretty writers on values built from arbitrary bytes: what they write reads back to the
// same value, and writing it again gives the same bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "platform/text/utf8.hpp"

namespace {

// Deals out the fuzz input front to back. Past the end byte() gives 0, so input of any length,
// even none, builds a value.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
  // Takes eight bytes, the first as the highest; when the input runs short, the low bytes are 0.
  std::uint64_t word() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  std::string text() {
    // Asks for 0 to 23 bytes and stops early at the end of the input.
    const std::size_t n = byte() % 24;
    std::string s;
    for (std::size_t i = 0; i < n && !empty(); ++i) s += static_cast<char>(byte());
    // Arbitrary bytes need not be UTF-8, so they are converted before they become a string or key.
    return ov::text::to_lossy_utf8(s);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

ov::json::Value make(Bytes& in, int depth) {
  // From depth 12 on only the six scalar kinds can be chosen, which bounds the recursion.
  // Exhausted input gives 0 and so a null.
  switch (in.byte() % (depth < 12 ? 8 : 6)) {
    case 0:
      return ov::json::Value();
    case 1:
      return ov::json::Value(in.byte() % 2 == 1);
    case 2:
      return ov::json::Value::u64(in.word());
    case 3:
      // The forced top bit makes the number negative, so this case never overlaps the unsigned
      // one; a word of 0 becomes the lowest 64-bit integer.
      return ov::json::Value::i64(static_cast<std::int64_t>(in.word() | (std::uint64_t{1} << 63)));
    case 4: {
      const std::uint64_t bits = in.word();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      // JSON has no form for infinities or NaN, so these bit patterns become 0.
      if (!std::isfinite(d)) d = 0;
      return ov::json::Value::f64(d);
    }
    case 5:
      return ov::json::Value::string(in.text());
    case 6: {
      ov::json::Array a;
      for (std::size_t n = in.byte() % 5; n > 0; --n) a.push_back(make(in, depth + 1));
      return ov::json::Value::array(std::move(a));
    }
    default: {
      ov::json::Object o;
      for (std::size_t n = in.byte() % 5; n > 0; --n) {
        // The key is drawn in its own statement because the evaluation order of call arguments is
        // not fixed; the same input must always build the same value.
        std::string key = in.text();
        o.emplace_back(std::move(key), make(in, depth + 1));
      }
      return ov::json::Value::object(std::move(o));
    }
  }
}

// An abort is what the fuzzer records as a failure. The value is compared before the bytes, so a
// lossy write is caught even if it repeats itself exactly.
void round_trip(const ov::json::Value& v, ov::Result<std::string> (*write)(const ov::json::Value&)) {
  auto text = write(v);
  if (!text) std::abort();
  auto back = ov::json::parse(*text);
  if (!back || !(*back == v)) std::abort();
  auto again = write(*back);
  if (!again || *again != *text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const ov::json::Value v = make(in, 0);
  round_trip(v, ov::json::write_compact);
  round_trip(v, ov::json::write_pretty);
  return 0;
}
