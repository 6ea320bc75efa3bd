// Masking of the credential options in an argument list before it is logged.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ov::launch {

// The value after a separate credential option (exact case), and the value of "K=value" whose K is such an
// option (leading dashes and ASCII case ignored), become "<REDACTED>". Then every occurrence of each of
// `secret_values` in any argument becomes "<REDACTED>", wherever the version placed it ("token:x:uuid",
// "-Dauth=x", an argument of its own); values shorter than kMinMaskedValue are left, as they cannot be told
// from ordinary text.
std::vector<std::string> redact_command_line(const std::vector<std::string>& args,
                                             const std::vector<std::string>& secret_values = {});

inline constexpr std::size_t kMinMaskedValue = 8;

}  // namespace ov::launch
