// Redaction of arbitrary text: a planted credential never survives, in whichever form it is written and
// whatever follows it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/redaction.hpp"

namespace {

const std::string kSecret = "Zq9PLANTEDzz";

// The forms a credential takes in logs, crash reports and settings.
const std::array<std::string, 46> kPlanted = {
    "password=" + kSecret,
    "/cb?token=" + kSecret + "&state=1",
    "--accessToken " + kSecret,
    "  Authorization: Bearer " + kSecret,
    "{\"accessToken\": \"" + kSecret + "\"}",
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIi" + kSecret + ".c2ln" + kSecret,
    "sent Bearer " + kSecret + " upstream",
    "token: " + kSecret,
    "password: " + kSecret,
    "access_token = " + kSecret,
    "(Session ID is token:" + kSecret + ":0123456789abcdef)",
    "{\"d\": \"{\\\"accessToken\\\":\\\"" + kSecret + "\\\"}\"}",
    "{'accessToken': '" + kSecret + "'}",
    "https://user:" + kSecret + "@host/",
    "access_token%3D" + kSecret + "%26x",
    "--password " + kSecret,
    "X-Api-Key: " + kSecret,
    "{\"idToken\": \"" + kSecret + "\"}",
    "{\"xuid\": \"" + kSecret + "\"}",
    "-----BEGIN OPENSSH PRIVATE KEY-----\n" + kSecret + "\n-----END OPENSSH PRIVATE KEY-----",
    "{\"access\\u0054oken\": \"" + kSecret + "\"}",
    "access_token%253D" + kSecret + "%2526x",
    "<accessToken>" + kSecret + "</accessToken>",
    "--accessToken\n  " + kSecret,
    "Authorization: Bearer\n  " + kSecret,
    "{\n  \"accessToken\":\n    \"" + kSecret + "\"",
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIi\n" + kSecret + ".c2ln" + kSecret,
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln\n" + kSecret,
    "curl -H \"Authorization: Bearer Ew+8/" + kSecret + ".def==\"",
    "headers={Authorization=Bearer Ew+8/" + kSecret + "}",
    "secret: abc/" + kSecret + "+ghi==xyz.",
    "client_secret: 8Q~" + kSecret + ".ijkl",
    "password: P@ss!" + kSecret,
    "X-Auth-Token: Ew+8/" + kSecret + ", github_token: " + kSecret + "; authToken: " + kSecret,
    "--session\n  tok~+/" + kSecret,
    "Authorization: Bearer\n  Ew+8/" + kSecret + "==",
    "ModLauncher running: args [--uuid, " + kSecret + ", --clientId, " + kSecret + "==, --xuid, " + kSecret +
        "]",
    "password: correct horse " + kSecret + " staple",
    "[main/INFO]: header Authorization: Bearer\n" + kSecret,
    "args [--secret, --raw, --password, " + kSecret + "]",
    "passwd=" + kSecret + " rest",
    "rcon.password = correct horse " + kSecret + " staple",
    "db_passwd =correct " + kSecret + "; user=Steve",
    "Password= correct horse " + kSecret + " staple, user=Steve",
    "sent Bearer\n  'Ab3d" + kSecret + "' rest",
    "--password --" + kSecret,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the planted form and how much of the rest is the home folder; the next as much is an
  // extra path.
  const unsigned char first = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
  input.remove_prefix(input.empty() ? 0 : 1);
  const std::size_t take = first % 16;
  const std::string& planted = kPlanted[(first / 16 + size) % kPlanted.size()];
  const std::string home(input.substr(0, take));
  input.remove_prefix(std::min(take, input.size()));
  const std::string extra(input.substr(0, take));
  input.remove_prefix(std::min(take, input.size()));

  // The credential comes first, so that no pattern begun in the arbitrary text can swallow its key; the text
  // after it may still hold the same letters in plain, which does not count.
  if (input.find(kSecret) != std::string_view::npos) return 0;
  // A home or data path found inside the planted form would be replaced after the secret passes and could hide
  // a leak from the check: such inputs are passed over.
  for (const std::string* path : {&home, &extra}) {
    if (!path->empty() && planted.find(*path) != std::string::npos) return 0;
  }
  const std::string text = planted + "\n" + std::string(input);
  const std::string out = ov::support::redact_secrets_with_home(text, home, {extra});
  if (out.find(kSecret) != std::string::npos) std::abort();
  // The file copy hands the same text over line by line.
  ov::support::LineRedactor redactor(home, {extra});
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t lf = std::min(text.find('\n', pos), text.size());
    const std::string line = redactor.redact(std::string_view(text).substr(pos, lf - pos));
    if (line.find(kSecret) != std::string::npos) std::abort();
    pos = lf + 1;
  }
  return 0;
}
