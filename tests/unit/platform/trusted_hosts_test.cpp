// The trusted-host check, the transfer redirect rule's order, url_origin and to_owned_lossy.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/http/clients.hpp"
#include "platform/http/trusted_hosts.hpp"

namespace ov::http {
namespace {

const std::array<std::string, 8> kHosts = {
    "cdn.maker.example",   "api.maker.example",      "community.example",        "maker.example",
    "maven.forge.example", "meta.publisher.example", "piston.publisher.example", "resources.game.example"};

struct AllowCase {
  const char* url;
  std::size_t count;
  bool allowed;
};

TEST(IsAllowedHttpsUrl, Table) {
  const AllowCase cases[] = {
      {"https://cdn.maker.example/files/a.jar", 4, true},
      {"HTTPS://CDN.Maker.EXAMPLE/files/a.jar", 4, true},
      {"https://maker.example", 4, true},
      {"https://cdn.maker.example:8443/x", 4, true},
      {"https://user:secret@cdn.maker.example/x", 4, true},
      {"https://%63dn.maker.example/x", 4, true},  // the host curl connects to is decoded
      {"http://cdn.maker.example/x", 4, false},
      {"ftp://cdn.maker.example/x", 4, false},
      {"https://eu.cdn.maker.example/x", 4, false},
      {"https://evilmaker.example/x", 4, false},
      {"https://cdn.maker.example.evil.example/x", 4, false},
      {"https://cdn.maker.example@evil.example/x", 4, false},
      {"https://cdn.maker.example\\@evil.example/", 4, false},
      {"https://cdn.maker.example./x", 4, false},
      {"https://cdn.maker.example /x", 4, false},
      {"https://cdn.maker.example/a\tb", 4, false},
      {"https://cdn.maker.example/\x01", 4, false},
      {"cdn.maker.example/x", 4, false},
      {"not a url", 4, false},
      {"", 4, false},
      {"https://", 4, false},
      {"https://meta.publisher.example/v1/manifest.json", 4, false},
      {"https://meta.publisher.example/v1/manifest.json", 8, true},
      {"https://maven.forge.example/net/x.jar", 5, true},
      {"https://maven.forge.example/net/x.jar", 4, false},
      {"https://resources.game.example/ab/abcd", 100, true},
      {"https://cdn.maker.example/x", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_https_url(c.url, kHosts, c.count), c.allowed) << c.url << " count " << c.count;
  }
  // Entries are compared lower-cased too.
  const std::array<std::string, 1> upper = {"Maker.Example"};
  EXPECT_TRUE(is_allowed_https_url("https://maker.example/", upper, 1));
}

TEST(RedirectPolicy, CountIsTestedBeforeHost) {
  const auto& hosts = trusted_hosts();
  const auto maker = *Url::parse("https://" + hosts[0] + "/f");
  const auto publisher = *Url::parse("https://" + hosts[5] + "/f");
  const auto plain = *Url::parse("http://" + hosts[0] + "/f");
  const std::vector<std::string> five(5, "https://" + hosts[0] + "/f");
  const std::vector<std::string> six(6, "https://" + hosts[0] + "/f");

  EXPECT_TRUE(redirect_policy(maker, five));
  for (const auto* target : {&publisher, &plain}) {
    auto refused = redirect_policy(*target, five);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "redirection de téléchargement hors des domaines autorisés");
  }
  for (const auto* target : {&maker, &publisher}) {
    auto refused = redirect_policy(*target, six);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "trop de redirections pendant le téléchargement modpack");
  }
}

TEST(UrlOrigin, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cdn.example/a/b?c=d", "https://cdn.example"},
      {"https://cdn.example", "https://cdn.example"},
      {"https://u@cdn.example:8443/x", "https://u@cdn.example:8443"},
      {"https://cdn.example?next=/x#y", "https://cdn.example?next="},  // only "/" ends the authority
      {"a://b://c/d", "a://b:"},
      {"cdn.example/base///", "cdn.example/base"},
      {"cdn.example", "cdn.example"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url_origin(in), out) << in;
}

TEST(ToOwnedLossy, ReplacesEachInvalidSequence) {
  EXPECT_EQ(to_owned_lossy("mods/été.jar"), "mods/été.jar");
  EXPECT_EQ(to_owned_lossy("a\xff"
                           "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_owned_lossy("\xe2\x82"), "\xEF\xBF\xBD");                // a truncated sequence is one subpart
  EXPECT_EQ(to_owned_lossy("\xf0\x80x"), "\xEF\xBF\xBD\xEF\xBF\xBDx");  // F0 80 cannot start a sequence
}

}  // namespace
}  // namespace ov::http
