// The strict Base64 decoder: anything it accepts is the one canonical encoding of what it decoded to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto decoded = ov::text::base64_decode(input);
  if (decoded && ov::text::base64_encode(*decoded) != input) std::abort();
  auto back = ov::text::base64_decode(ov::text::base64_encode(input));
  if (!back || *back != input) std::abort();
  return 0;
}
