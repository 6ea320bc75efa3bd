// Redaction of secrets, home folder and launcher folders, and the redacted file copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/redaction.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace std::string_literals;
using ov::support::copy_file_redacted;
using ov::support::redact_secrets;
using ov::test::ScopedEnv;
using ov::test::TempDir;

struct Case {
  std::string in;
  std::string out;
};

// The file copy hands a text over line by line.
std::string redact_by_lines(const std::string& text) {
  ov::support::LineRedactor redactor("/home/alice", {});
  std::string out;
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t lf = std::min(text.find('\n', pos), text.size());
    out += redactor.redact(text.substr(pos, lf - pos));
    if (lf < text.size()) out += '\n';
    pos = lf + 1;
  }
  return out;
}

TEST(Redaction, EdgeCases) {
  ScopedEnv profile("USERPROFILE", nullptr);
  ScopedEnv home("HOME", "/home/alice");
  const Case cases[] = {
      {"", ""},
      {"Password=hunter2 def", "password=<REDACTED> def"},
      {"/cb?token=abc123&state=1", "/cb?token=<REDACTED>&state=1"},
      {"monkey=banana", "monkey=<REDACTED>"},
      {"xsid=1", "xsid=<REDACTED>"},
      {"access_token=v", "access_token=<REDACTED><REDACTED>"},
      {"api_key=v", "api_key=<REDACTED><REDACTED>"},
      {"CLIENT_SECRET=v", "client_secret=<REDACTED><REDACTED>"},
      {"password=", "password=<REDACTED>"},
      {"--accessToken abc --uuid u-1 --xuid 42", "--accessToken <REDACTED> --uuid <REDACTED> --xuid <REDACTED>"},
      {"--ACCESSTOKEN=tok rest", "--accesstoken=<REDACTED> rest"},  // the key-value pass comes first
      {"--UUID=u-1 --accessToken=a", "--UUID=<REDACTED> --accesstoken=<REDACTED>"},
      {"{\"x\": \"c\", \"secret\": \"b\", \"token\": \"a\"}",
       "{\"x\": \"c\", \"secret\": \"<REDACTED>\", \"token\": \"<REDACTED>\"}"},
      {"--clientId=", "--clientId="},
      {"--uuid   ", "--uuid   "},
      {"--uuidX abc", "--uuidX abc"},
      {"--clientId 'abc' rest", "--clientId '<REDACTED>' rest"},
      {"--clientId \"abc\nnext", "--clientId \"<REDACTED>\nnext"},
      {"--xuid\t\tvalue", "--xuid\t\t<REDACTED>"},
      // Items of a comma-separated list: the value ends at the comma or the closing bracket.
      {"args [--xuid, 2535428371946021]", "args [--xuid, <REDACTED>]"},
      {"[--uuid,\t'a, b', --clientId, , --accessToken, x]",
       "[--uuid,\t'<REDACTED>', --clientId, , --accessToken, <REDACTED>]"},
      {"--uuid,x --xuid,", "--uuid,x --xuid,"},
      {"[--uuid, --xuid, 2535428371946021]", "[--uuid, --xuid, <REDACTED>]"},  // an option is no item's value
      {"--uuid,  ", "--uuid,  "},
      {"  authorization: Bearer xyz", "  Authorization: <REDACTED>"},
      {"a\r\nAUTHORIZATION:x\r\nb\r\n", "a\nAuthorization: <REDACTED>\nb"},
      {"\xC2\xA0\xE3\x80\x80" "Authorization: z", "\xC2\xA0\xE3\x80\x80" "Authorization: <REDACTED>"},
      {"line\r", "line\r"},
      {"{\"accessToken\": \"abc\"}", "{\"accessToken\": \"<REDACTED>\"}"},
      {"{\"AccessToken\" :\n \"abc\"}", "{\"AccessToken\" :\n \"<REDACTED>\"}"},
      {"{\"secret\":\"\"}", "{\"secret\":\"<REDACTED>\"}"},
      {"{\"password\": null}", "{\"password\": null}"},
      {"{\"token\":\"a\\\"b\",\"x\":1}", "{\"token\":\"<REDACTED>\",\"x\":1}"},
      {"{\"token\":\"open", "{\"token\":\"open"},
      {"/home/alice/.local/share/x", "<USER_HOME>/.local/share/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in, {}), c.out) << c.in;
}

// Secret forms that real reports carry beyond the fixed key lists, and look-alikes that must stay.
TEST(Redaction, FurtherSecretForms) {
  ScopedEnv profile("USERPROFILE", nullptr);
  ScopedEnv home("HOME", "/home/alice");
  const Case cases[] = {
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end", "jwt <REDACTED> end"},
      {"unsigned eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.", "unsigned <REDACTED>"},
      {"[main/INFO]: sending Bearer 9f2c4e1ab7d3f055 to api",
       "[main/INFO]: sending Bearer <REDACTED> to api"},
      {"token: abc123def456", "token: <REDACTED>"},
      {"Password:\thunter2hunter2 next", "Password:\t<REDACTED>"},
      {"access_token = abc123def456", "access_token = <REDACTED>"},
      {"refresh_token=\"abc def\"", "refresh_token=<REDACTED><REDACTED>\"<REDACTED>\""},
      {"Setting user: Steve (Session ID is token:abc123def456:0f1e2d3c)",
       "Setting user: Steve (Session ID is token:<REDACTED>)"},
      {R"({"payload": "{\"accessToken\":\"abc\",\"n\":1}"})",
       R"({"payload": "{\"accessToken\":\"<REDACTED>\",\"n\":1}"})"},
      {R"("{\\\"token\\\": \\\"abc\\\"}")", R"("{\\\"token\\\": \\\"<REDACTED>\\\"}")"},
      {"{'accessToken': 'abc', 'name': 'Steve'}", "{'accessToken': '<REDACTED>', 'name': 'Steve'}"},
      {"https://user:pa55@host/x and ftp://ghp_16C7e42F292c6912E7710c8@h",
       "https://user:<REDACTED>@host/x and ftp://<REDACTED>@h"},
      {"/cb?q=access_token%3Dabc%26state%3D1", "/cb?q=access_token%3D<REDACTED>%26state%3D1"},
      {"--password hunter2 --next", "--password <REDACTED> --next"},
      {"--password --hunter2", "--password <REDACTED>"},  // outside a list, "--" starts no option of its own
      {"Add options --secret, --raw, and --pkcs12.", "Add options --secret, --raw, and --pkcs12."},
      {"[--secret, --raw, --password, hunter2]", "[--secret, --raw, --password, <REDACTED>]"},
      {"--session token:abc:uuid --width 800", "--session <REDACTED> --width 800"},
      {"X-Api-Key: abc123def456", "X-Api-Key: <REDACTED>"},
      {R"({"idToken": "abc", "xuid": "2535", "xuid2": 5})",
       R"({"idToken": "<REDACTED>", "xuid": "<REDACTED>", "xuid2": 5})"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\nNzaC1r\n-----END OPENSSH PRIVATE KEY-----\nafter",
       "-----BEGIN OPENSSH PRIVATE KEY-----<REDACTED>-----END OPENSSH PRIVATE KEY-----\nafter"},
      {"-----BEGIN PRIVATE KEY-----\nMIIE cut short", "-----BEGIN PRIVATE KEY-----<REDACTED>"},
      // Escaped key letters, double percent-encoding, an XML element.
      {R"({"access\u0054oken": "a", "\u0074oken": "b", "pass\u0077ord": "c"})",
       R"({"access\u0054oken": "<REDACTED>", "\u0074oken": "<REDACTED>", "pass\u0077ord": "<REDACTED>"})"},
      {R"("{\"access\\u0054oken\":\"abc\"}")", R"("{\"access\\u0054oken\":\"<REDACTED>\"}")"},
      {"/cb?q=access_token%253Dabc%2526state%253D1", "/cb?q=access_token%253D<REDACTED>%2526state%253D1"},
      {"<accessToken>abc</accessToken><name>Steve</name>",
       "<accessToken><REDACTED></accessToken><name>Steve</name>"},
      // Standard base64, dotted and ~-joined values; sentence punctuation after a value stays.
      {"curl -H \"Authorization: Bearer EwBwA+8/abc.def==\"", "curl -H \"Authorization: Bearer <REDACTED>\""},
      {"[main/INFO]: header Authorization: Bearer abc.def.ghi",
       "[main/INFO]: header Authorization: Bearer <REDACTED>"},
      {"headers={Authorization=Bearer EwBwA+8/abc}", "headers={Authorization=Bearer <REDACTED>}"},
      {"refresh_token: M.C507_BAY.0.U.-Cq1abcdefgh", "refresh_token: <REDACTED>"},
      {"secret: abc/def+ghi==xyz", "secret: <REDACTED>"},
      {"client_secret: 8Q~abcdEFGH.ijkl", "client_secret: <REDACTED>"},
      {"password: P@ssw0rd!23", "password: <REDACTED>"},
      {"token: abcdefgh12345.", "token: <REDACTED>."},
      {"token: abcdefgh12345\xC3\xA9", "token: <REDACTED>\xC3\xA9"},
      {"X-Auth-Token: EwBwA+8/abcdef", "X-Auth-Token: <REDACTED>"},
      // Compound keys: "_", "-", "." or a camel step ends the word before the credential word.
      {"auth_token: 9f2c4e1ab7d3f055, id_token: 0123456789ab; authToken: ghp_16C7e42F github_token: "
       "8Q~abcdEFGH",
       "auth_token: <REDACTED>, id_token: <REDACTED>; authToken: <REDACTED> github_token: <REDACTED>"},
      {"encrypt_token: 9f2c4e1ab7d3f055", "encrypt_token: <REDACTED>"},
      // A password or secret of any length, to the end of its line or a list's next item; a short token or
      // API key that looks generated.
      {"password: hunter2", "password: <REDACTED>"},
      {"passwd: hunter2", "passwd: <REDACTED>"},
      {"password: correct horse battery staple", "password: <REDACTED>"},
      {"secret: abc123", "secret: <REDACTED>"},
      {"client_secret: s3cr3t!!", "client_secret: <REDACTED>"},
      {"api_key: 1234567", "api_key: <REDACTED>"},
      {"db_password: pw, user: Steve; dbSecret = x.",
       "db_password: <REDACTED>, user: Steve; dbSecret = <REDACTED>."},
      {"password: a,b;c\nnext", "password: <REDACTED>\nnext"},
      // After "=" one word, as the key-value pass takes it.
      {"passwd=abc def ghi", "passwd=<REDACTED> def ghi"},
      {"db_passwd = s3cr3t, user=Steve", "db_passwd = <REDACTED>, user=Steve"},
      // A blank beside "=" takes the rest of the line, or of the item a ", " or "; " ends, as after ":".
      {"rcon.password = correct horse battery staple", "rcon.password = <REDACTED>"},
      {"db_passwd = correct horse battery staple", "db_passwd = <REDACTED>"},
      {"password =correct horse battery staple\nnext", "password =<REDACTED>\nnext"},
      {"Password= correct horse battery staple", "password=<REDACTED> <REDACTED>"},
      {"rcon.password = two words; rcon.port = 25575, client_secret= s3 cr3t, user=Steve",
       "rcon.password = <REDACTED>; rcon.port = 25575, client_secret=<REDACTED><REDACTED> <REDACTED>, "
       "user=Steve"},
      {"password=hunter2 user=Steve", "password=<REDACTED> user=Steve"},
      {"rcon.password = not required, passwd = none; secret =  ",
       "rcon.password = not required, passwd = none; secret =  "},
      {"password= default", "password=<REDACTED> default"},
      // A value that only begins with a word said about a password is one.
      {"password: default123, passwd: nonesuch-42; secret: nullable",
       "password: <REDACTED>, passwd: <REDACTED>; secret: <REDACTED>"},
      {"client_secret: expiredAt9", "client_secret: <REDACTED>"},
      {"password: truelove; secret: okapi-7, passwd: not required yet",
       "password: <REDACTED>; secret: <REDACTED>, passwd: <REDACTED>"},
      {"token: aB3dE9 and apiKey: xYzwVqp", "token: <REDACTED> and apiKey: <REDACTED>"},
      // Look-alikes keep their text: a key that is not a whole word, a value without a credential's shape.
      {"Failed to refresh token: HTTP 401", "Failed to refresh token: HTTP 401"},
      {"encrypt_token: coffre local indisponible", "encrypt_token: coffre local indisponible"},
      {"Invalid session token: expired", "Invalid session token: expired"},
      {"Configured password: default", "Configured password: default"},
      {"password: none, passwd: NULL; secret: (not set)", "password: none, passwd: NULL; secret: (not set)"},
      {"password: expired, client_secret: ******** ", "password: expired, client_secret: ******** "},
      {"password: false, require_password: true; Secret: false",
       "password: false, require_password: true; Secret: false"},
      {"password: N/A, password: not required; secret: hidden, secret: Unknown",
       "password: N/A, password: not required; secret: hidden, secret: Unknown"},
      {"password: YES, secret: No; passwd: empty, password: <empty>, secret: -",
       "password: YES, secret: No; passwd: empty, password: <empty>, secret: -"},
      {"password: Disabled, secret: enabled; passwd: OK, password: Required, passwd=false",
       "password: Disabled, secret: enabled; passwd: OK, password: Required, passwd=false"},
      {"Reset password: sent, check your email", "Reset password: sent, check your email"},
      {"password:  \nsecret:", "password:  \nsecret:"},
      {"token: expired, api_key: Revoked, token: abc12", "token: expired, api_key: Revoked, token: abc12"},
      {"mod travelerstoken: version 1.2", "mod travelerstoken: version 1.2"},
      {"The forbearer of all", "The forbearer of all"},
      {"the forbearer 9f2c4e1ab7d3f055", "the forbearer 9f2c4e1ab7d3f055"},
      {"travelerstoken: 9f2c4e1ab7d3f055", "travelerstoken: 9f2c4e1ab7d3f055"},
      {"ssh://deploy@repo", "ssh://deploy@repo"},
      {"at Token::next(Token.java:12)", "at Token::next(Token.java:12)"},
      {"tokens: 5, Missing key: minecraft:stone", "tokens: 5, Missing key: minecraft:stone"},
      {"https://host:8080/p?a=1 client-1.21.1.jar", "https://host:8080/p?a=1 client-1.21.1.jar"},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
      {"{\"xuid\": null, \"token\": 12}", "{\"xuid\": null, \"token\": 12}"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in, {}), c.out) << c.in;
}

// A value on the line after its key, option or header, and a web token cut by line breaks, are masked in a
// whole text and line by line alike; the next line keeps its text unless it starts with a credential.
TEST(Redaction, CarriesOnlyACredentialIntoTheNextLine) {
  ScopedEnv profile("USERPROFILE", nullptr);
  ScopedEnv home("HOME", "/home/alice");
  const Case cases[] = {
      {"--accessToken\n  abc123def456\n--width\n854", "--accessToken\n  <REDACTED>\n--width\n854"},
      {"--session\n'token:abc123def456:0f1e2d3c' x", "--session\n'<REDACTED>' x"},
      {"Authorization: Bearer\n  abc.def-123 rest\nHost: x",
       "Authorization: <REDACTED>\n  <REDACTED> rest\nHost: x"},
      {"{\n  \"accessToken\":\n    \"abc\",\n  \"refreshToken\"\n  : \"def\"\n}",
       "{\n  \"accessToken\":\n    \"<REDACTED>\",\n  \"refreshToken\"\n  : \"<REDACTED>\"\n}"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIi\nOiIxIn0.c2ln\nbmF0dXJl end",
       "jwt <REDACTED>\n<REDACTED>\n<REDACTED> end"},
      {"  eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln\nbmF0dXJl end", "  <REDACTED>\n<REDACTED> end"},
      {"Got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.\nc2lnbmF0dXJl end", "Got <REDACTED>\n<REDACTED> end"},
      // A whole token ends its line, a carried value has no credential's shape, a header's line goes on.
      {"Got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl\nat net.minecraft.Foo",
       "Got <REDACTED>\nat net.minecraft.Foo"},
      {"Got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl\nchunk_0123 loaded",
       "Got <REDACTED>\nchunk_0123 loaded"},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIi\nOiIxIn0.c2lnbmF0dXJl\nDone loading",
       "<REDACTED>\n<REDACTED>\nDone loading"},
      {"Got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.\nFinished loading", "Got <REDACTED>\nFinished loading"},
      {"[main/INFO]: header Authorization: Bearer\n9f2c4e1ab7d3f055 rest",
       "[main/INFO]: header Authorization: Bearer\n<REDACTED> rest"},
      {"curl -H \"Authorization: Bearer \n  EwBwA+8/abc.def==\" x",
       "curl -H \"Authorization: Bearer \n  <REDACTED>\" x"},
      {"the forbearer\n9f2c4e1ab7d3f055 rest", "the forbearer\n9f2c4e1ab7d3f055 rest"},
      {"sent Bearer\nStarting game", "sent Bearer\nStarting game"},
      {"Authorization:\n[12:00] [main/INFO]: Connected",
       "Authorization: <REDACTED>\n[12:00] [main/INFO]: Connected"},
      {"usage: --session\nStarting game now", "usage: --session\nStarting game now"},
      // A bare Bearer carries only to a token: a web token, or a base64 word of 16 characters or more holding
      // a small letter, a capital and a digit, neither a hex word nor a path.
      {"sent Bearer\nghp_16C7e42F292c6912E7710c838347Ae178B4a rest", "sent Bearer\n<REDACTED> rest"},
      {"sent Bearer \n  'EwBwA8l6BAAURSN/6hQ3Gf+0kzq9uDQ2ZhRk3AA=' rest",
       "sent Bearer \n  '<REDACTED>' rest"},
      {"sent Bearer\neyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl, rest",
       "sent Bearer\n<REDACTED>, rest"},
      {"Bearer\nZq9-PLANTED_zz-4 rest", "Bearer\n<REDACTED> rest"},
      {"Bearer\nZq9-PLANTED_z-4 rest", "Bearer\nZq9-PLANTED_z-4 rest"},
      {"refreshed Bearer\n2024-05-01T12:00:00Z", "refreshed Bearer\n2024-05-01T12:00:00Z"},
      {"Bearer\n9f2c4e1ab7d3f0554c2a1b3e5d6f7a8b9c0d1e2f (HEAD)",
       "Bearer\n9f2c4e1ab7d3f0554c2a1b3e5d6f7a8b9c0d1e2f (HEAD)"},
      {"Bearer\n0x7f3a9c1e4b2d", "Bearer\n0x7f3a9c1e4b2d"},
      {"Bearer\n0X7F3A9C1E4B2D5E6Fab", "Bearer\n0X7F3A9C1E4B2D5E6Fab"},
      {"Bearer\n123e4567-E89B-12d3-a456-426614174000", "Bearer\n123e4567-E89B-12d3-a456-426614174000"},
      {"Bearer\norg.example.auth.TokenProvider2 failed", "Bearer\norg.example.auth.TokenProvider2 failed"},
      {"Bearer\n/opt/Ombrel2/TokenStore", "Bearer\n/opt/Ombrel2/TokenStore"},
      {"Bearer\nhttps://auth.example/Token2x/abcdef", "Bearer\nhttps://auth.example/Token2x/abcdef"},
      {"Bearer\nsha256:9f2C4e1aB7d3f0554c2a1b3e", "Bearer\nsha256:9f2C4e1aB7d3f0554c2a1b3e"},
      {"Bearer\nAuthTokenProviderImpl failed", "Bearer\nAuthTokenProviderImpl failed"},
      {"--uuidX\nvalue, \"token\"\n, \"x\"", "--uuidX\nvalue, \"token\"\n, \"x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_secrets(c.in, {}), c.out) << c.in;
    EXPECT_EQ(redact_by_lines(c.in), c.out) << "line by line: " << c.in;
  }
}

// The loader writes the game's arguments into the game log as one list; it masks the access token itself.
const std::string kLoaderArgs =
    "[16:41:31] [main/INFO] [cp.mo.mo.Launcher/MODLAUNCHER]: ModLauncher running: args [--username, Steve, "
    "--version, 1.20.1-forge-47.2.0, --gameDir, /home/alice/.local/share/ombrel-vale/game, --assetsDir, "
    "/home/alice/.local/share/ombrel-vale/game/assets, --assetIndex, 5, "
    "--uuid, 0f1e2d3c4b5a69788796a5b4c3d2e1f0, --accessToken, **********, "
    "--clientId, NzQ1ZTlmYzItMWQ0Yi00YjE3LWEyYzgtYmYyNmU0OTgzMQ==, --xuid, 2535428371946021, "
    "--userType, msa, --versionType, release, "
    "--quickPlayPath, /home/alice/.local/share/ombrel-vale/game/quickPlay/java/1730217414833.json, "
    "--launchTarget, forge_client]";
const std::string kLoaderArgsRedacted =
    "[16:41:31] [main/INFO] [cp.mo.mo.Launcher/MODLAUNCHER]: ModLauncher running: args [--username, Steve, "
    "--version, 1.20.1-forge-47.2.0, --gameDir, <USER_HOME>/.local/share/ombrel-vale/game, --assetsDir, "
    "<USER_HOME>/.local/share/ombrel-vale/game/assets, --assetIndex, 5, --uuid, <REDACTED>, "
    "--accessToken, <REDACTED>, --clientId, <REDACTED>, --xuid, <REDACTED>, --userType, msa, --versionType, "
    "release, --quickPlayPath, <USER_HOME>/.local/share/ombrel-vale/game/quickPlay/java/1730217414833.json, "
    "--launchTarget, forge_client]";

TEST(Redaction, LoaderArgumentList) {
  ScopedEnv profile("USERPROFILE", nullptr);
  ScopedEnv home("HOME", "/home/alice");
  const std::string log =
      "[16:41:30] [main/INFO]: Launching target 'forge_client'\r\n" + kLoaderArgs + "\r\n";
  EXPECT_EQ(redact_secrets(log, {}),
            "[16:41:30] [main/INFO]: Launching target 'forge_client'\n" + kLoaderArgsRedacted);

  TempDir dir;
  ov::test::write_file(dir.path() / "latest.log", log);
  ASSERT_TRUE(copy_file_redacted(dir.path() / "latest.log", dir.path() / "out.log", {}));
  EXPECT_EQ(ov::test::read_file(dir.path() / "out.log"),
            "[16:41:30] [main/INFO]: Launching target 'forge_client'\r\n" + kLoaderArgsRedacted + "\r\n");
}

TEST(Redaction, HomeAndLauncherFolders) {
  ScopedEnv profile("USERPROFILE", nullptr);
  {
    ScopedEnv home("HOME", "/home/alice");
    EXPECT_EQ(redact_secrets("/home/alice/data and /srv/games/logs/x", {"/home/alice/data", "/srv/games", ""}),
              "<USER_HOME>/data and <OMBREL_PATH>/logs/x");
    EXPECT_EQ(redact_secrets("C:/games/a", {"C:\\games"}), "<OMBREL_PATH>/a");
  }
  {
    // A home of "/" would mask every slash.
    ScopedEnv home("HOME", "/");
    EXPECT_EQ(redact_secrets("/usr/bin", {"//"}), "/usr/bin");
  }
  {
    ScopedEnv empty_profile("USERPROFILE", "");
    ScopedEnv home("HOME", "/home/alice");
    EXPECT_EQ(redact_secrets("/home/alice", {}), "/home/alice");
  }
  {
    ScopedEnv win_profile("USERPROFILE", "C:\\Users\\bob");
    ScopedEnv home("HOME", "/home/alice");
    EXPECT_EQ(redact_secrets("C:\\Users\\bob\\x C:/Users/bob/y /home/alice", {}),
              "<USER_HOME>\\x <USER_HOME>/y /home/alice");
  }
}

// Random secrets, placed in every form the redaction knows, never survive.
TEST(Redaction, PlantedSecretsNeverSurvive) {
  ScopedEnv profile("USERPROFILE", nullptr);
  ScopedEnv home("HOME", "/home/alice");
  std::mt19937 rng(20261216);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-+/";
  auto random_text = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  auto random_case = [&](std::string s) {
    for (char& c : s) {
      if (rng() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  };
  const std::vector<std::string> keys = {"access_token", "refreshtoken", "session", "sid", "signature", "apikey",
                                         "password",     "secret",       "key",     "token"};
  const std::vector<std::string> options = {"accessToken", "uuid", "xuid", "clientId"};
  const std::vector<std::string> json_keys = {"accessToken", "launcherToken", "apiKey", "authorization",
                                              "clientSecret", "token"};
  const std::vector<std::string> blanks = {"", " ", "\t", "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80"};
  using Form = std::function<std::string(const std::string&)>;
  const std::vector<Form> further = {
      [&](const std::string& s) { return "call " + random_case("bearer") + " " + s + " done"; },
      [&](const std::string& s) { return random_case("token") + ": " + s; },
      [&](const std::string& s) { return random_case("password") + " : " + s; },
      [&](const std::string& s) { return random_case("access_token") + " = " + s; },
      [&](const std::string& s) { return "rcon." + random_case("password") + " = correct " + s + " staple"; },
      [](const std::string& s) { return "(Session ID is token:" + s + ":0123456789abcdef)"; },
      [](const std::string& s) { return R"({"d": "{\"accessToken\":\")" + s + R"(\"}"})"; },
      [](const std::string& s) { return "{'accessToken': '" + s + "'}"; },
      [&](const std::string& s) { return random_case("access_token") + "%3D" + s + "%26x=1"; },
      [&](const std::string& s) { return "--" + random_case("password") + " " + s; },
      [&](const std::string& s) { return random_case("X-Api-Key") + ": " + s; },
      [](const std::string& s) { return "{\"idToken\": \"" + s + "\", \"xuid\": \"" + s + "\"}"; },
      [](const std::string& s) {
        return "-----BEGIN EC PRIVATE KEY-----\n" + s + "\n" + s + "\n-----END EC PRIVATE KEY-----";
      },
      [](const std::string& s) {
        return R"({"access\u0054oken": ")" + s + R"(", "\u0074oken": ")" + s + R"("})";
      },
      [&](const std::string& s) { return random_case("access_token") + "%253D" + s + "%2526x=1"; },
      [&](const std::string& s) { return "<" + random_case("accessToken") + ">" + s + "</accessToken>"; },
      [&](const std::string& s) { return "--" + random_case("accessToken") + "\n  " + s + " --width"; },
      [&](const std::string& s) { return random_case("authorization") + ": Bearer\n  " + s; },
      [](const std::string& s) {
        return "{\n  \"accessToken\":\n    \"" + s + "\",\n  \"refreshToken\"\n  : \"" + s + "\"\n}";
      },
      [](const std::string& s) { return "curl -H \"Authorization: Bearer " + s + "\""; },
      [](const std::string& s) { return "headers={Authorization=Bearer " + s + "}"; },
      [&](const std::string& s) {
        const char* keys[] = {"auth_token", "authToken", "X-Auth-Token", "client_secret", "github_token"};
        return std::string(keys[rng() % 5]) + ": " + s + ".";
      },
  };
  // Web tokens and a URL's user part hold only base64url characters.
  const std::vector<Form> url_safe = {
      [](const std::string& s) { return "eyJhbGciOiJIUzI1NiJ9.eyJzdWIi" + s + ".c2ln" + s; },
      [](const std::string& s) { return "https://user:" + s + "@host/"; },
      [](const std::string& s) { return "eyJhbGciOiJIUzI1NiJ9.eyJzdWIi\n" + s + ".c2ln\n" + s + " end"; },
      [](const std::string& s) { return "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln\n" + s + " end"; },
      [&](const std::string& s) { return "sent " + random_case("bearer") + "\n  Ab3dEf7g" + s + " rest"; },
  };
  for (int round = 0; round < 400; ++round) {
    // A digit makes it look generated, as a value carried onto the next line with no key beside it must.
    std::string secret = "S" + std::to_string(rng() % 10) + random_text(7 + rng() % 24);
    std::string text;
    if (round % 2 == 1) {
      const std::size_t form = rng() % (further.size() + url_safe.size());
      if (form >= further.size()) {
        for (char& c : secret) {
          if (c == '+' || c == '/') c = c == '+' ? '-' : '_';
          if (c == '.' || c == '~') c = 'Z';
        }
      }
      const std::string planted =
          "x\n" + (form < further.size() ? further[form] : url_safe[form - further.size()])(secret) + "\ny";
      const std::string out = redact_secrets(planted, {});
      EXPECT_EQ(out.find(secret), std::string::npos) << out;
      const std::string lines = redact_by_lines(planted);
      EXPECT_EQ(lines.find(secret), std::string::npos) << lines;
      continue;
    }
    switch (round / 2 % 6) {
      case 0: text = "x " + random_case(keys[rng() % keys.size()]) + "=" + secret + "&y=1"; break;
      case 1: text = "java --" + random_case(options[rng() % options.size()]) + " " + secret + " --next"; break;
      case 2: text = "--" + random_case(options[rng() % options.size()]) + "=" + secret; break;
      case 3: text = "--" + options[rng() % options.size()] + " '" + secret + "' tail"; break;
      case 4: text = "{\"" + random_case(json_keys[rng() % json_keys.size()]) + "\" : \"" + secret + "\"}"; break;
      case 5:
        text = "GET /\r\n" + blanks[rng() % blanks.size()] + random_case("authorization") + ": Bearer " + secret +
               "\r\n";
        break;
    }
    const std::string out = redact_secrets(text, {});
    EXPECT_EQ(out.find(secret), std::string::npos) << text << " -> " << out;
  }
}

TEST(RedactedCopy, MissingSourceCreatesNothing) {
  TempDir dir;
  auto result = copy_file_redacted(dir.path() / "absent.log", dir.path() / "out.log", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "Lecture " + (dir.path() / "absent.log").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(ov::test::entry_exists(dir.path() / "out.log"));
}

TEST(RedactedCopy, KeepsLineEndsAndReplacesInvalidUtf8) {
  ScopedEnv profile("USERPROFILE", nullptr);
  ScopedEnv home("HOME", "/home/alice");
  TempDir dir;
  ov::test::write_file(dir.path() / "in.log",
                       "token=abc\r\nbad \xFF\xC3 end\nAuthorization: x\r\n/home/alice/.minecraft\nlast");
  ov::test::write_file(dir.path() / "out.log", "old content that is longer than the copy will be ......");
  ASSERT_TRUE(copy_file_redacted(dir.path() / "in.log", dir.path() / "out.log", {}));
  EXPECT_EQ(ov::test::read_file(dir.path() / "out.log"),
            "token=<REDACTED>\r\nbad \xEF\xBF\xBD\xEF\xBF\xBD end\nAuthorization: <REDACTED>\r\n"
            "<USER_HOME>/.minecraft\nlast");
}

// What a line leaves open reaches the next one: a private-key block, an option, header or JSON key whose
// value is on the next line, a web token cut by line breaks; each ends where the text shows it does.
TEST(RedactedCopy, CarriesWhatALineLeavesOpen) {
  ScopedEnv profile("USERPROFILE", nullptr);
  ScopedEnv home("HOME", "/home/alice");
  TempDir dir;
  ov::test::write_file(dir.path() / "in.log",
                       "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                       "b3BlbnNzaC1rZXktdjEAAAAA\r\n"
                       "QyNTUxOQAAACDx\n"
                       "-----END OPENSSH PRIVATE KEY----- after\n"
                       "plain line\n"
                       "[12:00:01] Game args: --username Steve --accessToken\n"
                       "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI\n"
                       "xIn0.c2ln\n"
                       "bmF0dXJl --uuid\n"
                       "0123456789abcdef\n"
                       "--width\n"
                       "854\n"
                       "Authorization: Bearer\r\n"
                       "  gho_16C7e42F292c6912E7710c838347Ae178B4a\r\n"
                       "Host: api\r\n"
                       "{\n"
                       "  \"refreshToken\":\n"
                       "    \"M.C507_BAY.0.U.-Cq1\",\n"
                       "  \"clientSecret\"\n"
                       "  : \"s3cr3t\",\n"
                       "  \"name\":\n"
                       "    \"Steve\"\n"
                       "}");
  ASSERT_TRUE(copy_file_redacted(dir.path() / "in.log", dir.path() / "out.log", {}));
  EXPECT_EQ(ov::test::read_file(dir.path() / "out.log"),
            "-----BEGIN OPENSSH PRIVATE KEY-----<REDACTED>\n"
            "<REDACTED>\r\n"
            "<REDACTED>\n"
            "<REDACTED>-----END OPENSSH PRIVATE KEY----- after\n"
            "plain line\n"
            "[12:00:01] Game args: --username Steve --accessToken\n"
            "<REDACTED>\n"
            "<REDACTED>\n"
            "<REDACTED> --uuid\n"
            "<REDACTED>\n"
            "--width\n"
            "854\n"
            "Authorization: <REDACTED>\r\n"
            "  <REDACTED>\r\n"
            "Host: api\r\n"
            "{\n"
            "  \"refreshToken\":\n"
            "    \"<REDACTED>\",\n"
            "  \"clientSecret\"\n"
            "  : \"<REDACTED>\",\n"
            "  \"name\":\n"
            "    \"Steve\"\n"
            "}");
}

// One long line costs a few reads of each byte whatever it holds: a one-line JSON document, key=value pairs,
// or runs of what each pass looks for (the one-line benchmark reads about 80 per byte).
TEST(Redaction, LongLinesAreReadAFewTimesPerByte) {
  constexpr std::size_t kLine = 4u << 20;
  constexpr std::uint64_t kReadsPerByte = 300;
  const char* pieces[] = {
      R"({"time":"12:00:01","message":"Loading chunk at x=12, y=64","player":{"name":"Steve"}} )",
      "key=a sid=b ",
      "token: a:b::c ",
      "-----BEGIN x ",
      "see https://host/ ",
      R"("token":")",
      R"('token': ')",
      R"("token": ")",
      "\\\\\\\"",
      "--accessToken --",
      "eyJab.eyJab.",
      "access_token%253D%25",
      "<accessToken>",
      "Bearer ",
  };
  for (const char* piece : pieces) {
    std::string line;
    line.reserve(kLine + 64);
    while (line.size() < kLine) line += piece;
    const std::uint64_t before = ov::support::redaction_scan_steps();
    ov::support::LineRedactor("/home/alice", {"/opt/ombrel"}).redact(line);
    const std::uint64_t reads = ov::support::redaction_scan_steps() - before;
    EXPECT_LE(reads, kReadsPerByte * line.size()) << piece << ": " << reads / line.size() << " reads a byte";
  }
  // One separator far beyond a run of the other is sought once, not again from each of the run.
  for (const std::string& line : {std::string(64u << 10, '=') + ":", std::string(64u << 10, ':') + "="}) {
    const std::uint64_t before = ov::support::redaction_scan_steps();
    ov::support::LineRedactor("/home/alice", {}).redact(line);
    const std::uint64_t reads = ov::support::redaction_scan_steps() - before;
    EXPECT_LE(reads, kReadsPerByte * line.size())
        << line.substr(0, 2) << ": " << reads / line.size() << " reads a byte";
  }
}

TEST(RedactedCopy, StopsAtFiftyMebibytes) {
  TempDir dir;
  const std::string line = std::string(99, 'x') + "\n";  // 100 bytes: the limit falls on a line end
  std::string big;
  big.reserve(60u << 20);
  while (big.size() < (60u << 20)) big += line;
  big.replace(ov::support::kRedactedCopyLimit - 50, 1, "y");  // inside the last copied line
  ov::test::write_file(dir.path() / "big.log", big);
  ASSERT_TRUE(copy_file_redacted(dir.path() / "big.log", dir.path() / "out.log", {}));
  const std::string out = ov::test::read_file(dir.path() / "out.log");
  EXPECT_EQ(out.size(), ov::support::kRedactedCopyLimit);
  EXPECT_EQ(out, big.substr(0, ov::support::kRedactedCopyLimit));
}

TEST(RedactedCopy, CutLineAtTheLimitIsALastLine) {
  TempDir dir;
  std::string big(ov::support::kRedactedCopyLimit - 3, 'a');
  big += "\npassword=secret\n";
  ov::test::write_file(dir.path() / "big.log", big);
  ASSERT_TRUE(copy_file_redacted(dir.path() / "big.log", dir.path() / "out.log", {}));
  const std::string out = ov::test::read_file(dir.path() / "out.log");
  EXPECT_EQ(out.substr(out.size() - 3), "\npa");
}

}  // namespace
