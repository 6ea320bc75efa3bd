// Masking of the credential options in an argument list before it is logged.
#pragma once

#include <string>
#include <vector>

namespace ov::launch {

// The value after a separate credential option (exact case), and the value of "K=value" whose K is such an
// option (leading dashes and ASCII case ignored), become "<REDACTED>".
std::vector<std::string> redact_command_line(const std::vector<std::string>& args);

}  // namespace ov::launch
