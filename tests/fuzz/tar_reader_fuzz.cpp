// libFuzzer target: the tar reader over arbitrary bytes, reading some entries' data and skipping the rest.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/archive/tar.hpp"

namespace {

// Passes on at most `left` bytes, like the bundle's budget.
class Budget final : public ov::archive::ByteReader {
 public:
  Budget(ov::archive::ByteReader& inner, std::uint64_t left) : inner_(inner), left_(left) {}
  ov::Result<std::size_t> read(std::span<char> out) override {
    if (out.empty()) return 0;
    if (left_ == 0) return ov::fail("budget");
    auto n = inner_.read(out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_))));
    if (n) left_ -= *n;
    return n;
  }

 private:
  ov::archive::ByteReader& inner_;
  std::uint64_t left_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the budget and the read size, so both paths of the data reader are reached.
  if (size == 0) return 0;
  const std::uint8_t knob = data[0];
  ov::archive::MemoryReader memory(std::span<const char>(reinterpret_cast<const char*>(data + 1), size - 1));
  Budget budget(memory, knob & 0x80 ? (knob & 0x7f) * 512u : UINT64_MAX);
  ov::archive::TarReader tar(budget);
  char buf[700];
  const std::size_t piece = 1 + (knob % 7) * 100;
  for (int i = 0; i < 10'000; ++i) {
    auto entry = tar.next();
    if (!entry || !*entry) break;
    const ov::archive::TarEntry& e = **entry;
    (void)e.type_name();
    if (e.is_regular_file() && (i + knob) % 2 == 0) {
      std::uint64_t got = 0;
      for (;;) {
        auto n = tar.data().read(std::span<char>(buf, piece));
        if (!n || *n == 0) break;
        got += *n;
        if (got > e.size) __builtin_trap();  // the data reader must stop at the entry's size
      }
    }
  }
  return 0;
}
