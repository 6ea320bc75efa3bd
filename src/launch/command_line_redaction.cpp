// Masking of the credential options in an argument list before it is logged.
#include "launch/command_line_redaction.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/text/ascii.hpp"
#include "platform/text/replace.hpp"

namespace ov::launch {
namespace {

constexpr std::array<std::string_view, 6> kCredentialOptions = {"--accessToken", "--access_token", "--uuid",
                                                                "--xuid",        "--clientId",     "--client_id"};

std::string bare_lower(std::string_view option) {
  // find_first_not_of gives npos for an empty or all-dash text; the minimum turns that into the
  // full length, so the result is empty and matches no option.
  option.remove_prefix(std::min(option.find_first_not_of('-'), option.size()));
  return text::ascii_lower(option);
}

bool is_credential_key(std::string_view key) {
  const std::string bare = bare_lower(key);
  // Both sides are reduced the same way, so "-clientid" matches "--clientId".
  return std::any_of(kCredentialOptions.begin(), kCredentialOptions.end(),
                     [&](std::string_view option) { return key == option || bare == bare_lower(option); });
}

}  // namespace

std::vector<std::string> redact_command_line(const std::vector<std::string>& args,
                                             const std::vector<std::string>& secret_values) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool mask_next = false;
  for (const auto& arg : args) {
    if (mask_next) {
      out.emplace_back("<REDACTED>");
      mask_next = false;
    } else if (std::find(kCredentialOptions.begin(), kCredentialOptions.end(), arg) != kCredentialOptions.end()) {
      out.push_back(arg);
      // The option itself stays readable and the mask falls on the next argument. If the option
      // comes last, nothing more is added.
      mask_next = true;
    } else if (std::size_t eq = arg.find('='); eq != std::string::npos && is_credential_key(arg.substr(0, eq))) {
      // The split is at the first "=", so "--uuid=a=b" becomes "--uuid=<REDACTED>" with no rest of
      // the value left.
      out.push_back(arg.substr(0, eq) + "=<REDACTED>");
    } else {
      out.push_back(arg);
    }
  }
  for (const std::string& secret : secret_values) {
    // The length test also drops empty values, which would match at every position.
    if (secret.size() < kMinMaskedValue) continue;
    for (std::string& arg : out) text::replace_all(arg, secret, "<REDACTED>");
  }
  return out;
}

}  // namespace ov::launch
