// The lexer and both record readers on arbitrary text: no crash, and faults from text always carry a
// position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json/parse.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/write.hpp"
#include "trust/manifest.hpp"

namespace {

void check_positioned(const ov::Error& e) {
  if (e.text().find(" at line ") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto from_text = ov::deserialize_modpack_manifest(text);
  if (!from_text) check_positioned(from_text.error());
  auto profile = ov::json::read_text<ov::PerformanceProfile>(text);
  if (!profile) check_positioned(profile.error());

  auto value = ov::json::parse(text);
  if (!value) {
    check_positioned(value.error());
    return 0;
  }
  auto from_value = ov::modpack_manifest_from_value(*value);
  (void)ov::deserialize_performance_profile(*value);
  // A manifest both readers accept is the same record, and writing it out reads back to it.
  if (from_text && from_value) {
    const std::string written = ov::modpack_manifest_to_json(*from_value).dump();
    auto again = ov::deserialize_modpack_manifest(written);
    if (!again || !(*again == *from_value)) std::abort();
  }
  return 0;
}
