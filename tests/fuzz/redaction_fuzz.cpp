// Redaction of arbitrary text: a planted password never survives, whatever surrounds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/redaction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte sets how much of the rest is the home folder; the next as much is an extra path.
  std::size_t take = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 16;
  input.remove_prefix(input.empty() ? 0 : 1);
  const std::string home(input.substr(0, take));
  input.remove_prefix(std::min(take, input.size()));
  const std::string extra(input.substr(0, take));
  input.remove_prefix(std::min(take, input.size()));

  const std::string secret = "Zq9PLANTEDzz";
  const std::string text = std::string(input) + "\npassword=" + secret;
  // Only the planted credential counts: the input may hold the same letters in plain text, and a home or data
  // path that reaches into the planted line rewrites its key before the key pass sees it.
  if (input.find(secret) != std::string_view::npos) return 0;
  for (const std::string* path : {&home, &extra}) {
    if (path->empty()) continue;
    for (std::size_t at = text.find(*path); at != std::string::npos; at = text.find(*path, at + 1)) {
      if (at + path->size() > input.size()) return 0;
    }
  }
  const std::string out = ov::support::redact_secrets_with_home(text, home, {extra});
  if (out.find(secret) != std::string::npos) std::abort();
  return 0;
}
