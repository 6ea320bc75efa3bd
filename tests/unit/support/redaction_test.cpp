// Redaction of secrets, home folder and launcher folders, and the redacted file copy.
#include <gtest/gtest.h>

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
      {"[main/INFO]: sending Bearer abc.def-123 to api", "[main/INFO]: sending Bearer <REDACTED> to api"},
      {"token: abc123", "token: <REDACTED>"},
      {"Password:\thunter2 next", "Password:\t<REDACTED> next"},
      {"access_token = abc", "access_token = <REDACTED>"},
      {"refresh_token=\"abc def\"", "refresh_token=<REDACTED><REDACTED>\"<REDACTED>\""},
      {"Setting user: Steve (Session ID is token:abc123:0f1e2d3c)", "Setting user: Steve (Session ID is token:<REDACTED>)"},
      {R"({"payload": "{\"accessToken\":\"abc\",\"n\":1}"})", R"({"payload": "{\"accessToken\":\"<REDACTED>\",\"n\":1}"})"},
      {R"("{\\\"token\\\": \\\"abc\\\"}")", R"("{\\\"token\\\": \\\"<REDACTED>\\\"}")"},
      {"{'accessToken': 'abc', 'name': 'Steve'}", "{'accessToken': '<REDACTED>', 'name': 'Steve'}"},
      {"https://user:pa55@host/x and ftp://tok@h", "https://user:<REDACTED>@host/x and ftp://<REDACTED>@h"},
      {"/cb?q=access_token%3Dabc%26state%3D1", "/cb?q=access_token%3D<REDACTED>%26state%3D1"},
      {"--password hunter2 --next", "--password <REDACTED> --next"},
      {"--session token:abc:uuid --width 800", "--session <REDACTED> --width 800"},
      {"X-Api-Key: abc123", "X-Api-Key: <REDACTED>"},
      {R"({"idToken": "abc", "xuid": "2535", "xuid2": 5})", R"({"idToken": "<REDACTED>", "xuid": "<REDACTED>", "xuid2": 5})"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\nNzaC1r\n-----END OPENSSH PRIVATE KEY-----\nafter",
       "-----BEGIN OPENSSH PRIVATE KEY-----<REDACTED>-----END OPENSSH PRIVATE KEY-----\nafter"},
      {"-----BEGIN PRIVATE KEY-----\nMIIE cut short", "-----BEGIN PRIVATE KEY-----<REDACTED>"},
      // Look-alikes keep their text.
      {"at Token::next(Token.java:12)", "at Token::next(Token.java:12)"},
      {"tokens: 5, Missing key: minecraft:stone", "tokens: 5, Missing key: minecraft:stone"},
      {"https://host:8080/p?a=1 client-1.21.1.jar", "https://host:8080/p?a=1 client-1.21.1.jar"},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
      {"{\"xuid\": null, \"token\": 12}", "{\"xuid\": null, \"token\": 12}"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in, {}), c.out) << c.in;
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
  const std::vector<std::function<std::string(const std::string&)>> further = {
      [](const std::string& s) { return "eyJhbGciOiJIUzI1NiJ9.eyJzdWIi" + s + ".c2ln" + s; },
      [&](const std::string& s) { return "call " + random_case("bearer") + " " + s + " done"; },
      [&](const std::string& s) { return random_case("token") + ": " + s; },
      [&](const std::string& s) { return random_case("password") + " : " + s; },
      [&](const std::string& s) { return random_case("access_token") + " = " + s; },
      [](const std::string& s) { return "(Session ID is token:" + s + ":0123456789abcdef)"; },
      [](const std::string& s) { return R"({"d": "{\"accessToken\":\")" + s + R"(\"}"})"; },
      [](const std::string& s) { return "{'accessToken': '" + s + "'}"; },
      [](const std::string& s) { return "https://user:" + s + "@host/"; },
      [&](const std::string& s) { return random_case("access_token") + "%3D" + s + "%26x=1"; },
      [&](const std::string& s) { return "--" + random_case("password") + " " + s; },
      [&](const std::string& s) { return random_case("X-Api-Key") + ": " + s; },
      [](const std::string& s) { return "{\"idToken\": \"" + s + "\", \"xuid\": \"" + s + "\"}"; },
      [](const std::string& s) { return "-----BEGIN EC PRIVATE KEY-----\n" + s + "\n" + s + "\n-----END EC PRIVATE KEY-----"; },
  };
  for (int round = 0; round < 400; ++round) {
    std::string secret = "S" + random_text(8 + rng() % 24);
    std::string text;
    if (round % 2 == 1) {
      // The further forms take a secret of token characters, as the real ones are.
      std::erase_if(secret, [](char c) { return c == '+' || c == '/' || c == '.'; });
      const std::string out = redact_secrets("x\n" + further[rng() % further.size()](secret) + "\ny", {});
      EXPECT_EQ(out.find(secret), std::string::npos) << out;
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
