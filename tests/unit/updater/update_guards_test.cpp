// The update download guards: the URL table, the redirect rule's count and hosts, percent decoding and the
// file name taken from the URL.
#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "updater/download_guards.hpp"

namespace ov::updater {
namespace {

// Success and failure fold into one string, so a table row pins the exact refusal text and a wrong
// reason fails as clearly as a wrong verdict.
std::string verdict(const Status& s) { return s ? "ok" : s.error().text(); }

TEST(UpdateGuards, UrlTable) {
  const std::string https_only = "Mise à jour refusée : l'URL de téléchargement doit être HTTPS.";
  // The refusal quotes the host, so each row also shows which part of the URL was taken as the
  // host.
  const auto domain = [](const char* host) {
    return std::string("Mise à jour refusée : domaine de téléchargement non autorisé (") + host + ").";
  };
  struct Case {
    const char* url;
    std::string verdict;
  };
  const Case cases[] = {
      {"https://cdn.ombrel-vale.test/l.AppImage", "ok"},
      {"https://ombrel-vale.test/l.deb", "ok"},
      {"https://CDN.Ombrel-Vale.TEST/l.AppImage", "ok"},
      {"https://cdn.ombrel-vale.test:8443/l.AppImage", "ok"},
      {"https://user:pw@api.ombrel-vale.test/l?x#y", "ok"},
      {"http://cdn.ombrel-vale.test/l.AppImage", https_only},
      {"ftp://cdn.ombrel-vale.test/l.AppImage", https_only},
      {"https://maven.forge.test/l.AppImage", domain("maven.forge.test")},
      {"https://piston-meta.publisher.test/l", domain("piston-meta.publisher.test")},
      {"https://cdn.ombrel-vale.test.evil.example/l", domain("cdn.ombrel-vale.test.evil.example")},
      {"https://cdn.ombrel-vale.test@evil.example/l", domain("evil.example")},
      {"https://evil.example:443/l", domain("evil.example")},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(validate_update_url(c.url)), c.verdict) << c.url;
  // These texts fail in parsing, before scheme or host are looked at. Only the prefix is compared,
  // since the parser's own reason follows it; rfind from position 0 is a starts-with test.
  for (const char* bad : {"/relative/l.AppImage", "https://cdn.ombrel-vale.test\\@evil.example/", ""}) {
    EXPECT_EQ(verdict(validate_update_url(bad)).rfind("URL de mise à jour invalide: ", 0), 0u) << bad;
  }
}

TEST(UpdateGuards, RedirectsCountFirstThenHosts) {
  const auto url = [](const char* text) { return *http::Url::parse(text); };
  // The first request already counts as visited. Hops 1 to 5 are thus judged with 1 to 5 entries
  // and pass, and the loop leaves 6, which is one too many.
  std::vector<std::string> visited = {"https://api.ombrel-vale.test/api/updates"};
  for (int hop = 1; hop <= 5; ++hop) {
    EXPECT_EQ(verdict(update_redirect_policy(url("https://cdn.ombrel-vale.test/x"), visited)), "ok") << hop;
    visited.push_back("https://cdn.ombrel-vale.test/" + std::to_string(hop));
  }
  EXPECT_EQ(verdict(update_redirect_policy(url("https://cdn.ombrel-vale.test/x"), visited)),
            "trop de redirections pendant la mise à jour");
  // The host is forbidden too, yet the count's text comes back: the count is checked first.
  EXPECT_EQ(verdict(update_redirect_policy(url("https://evil.example/x"), visited)),
            "trop de redirections pendant la mise à jour");
  // Back to one entry, so the count passes and the scheme or host has to cause the refusal.
  visited.resize(1);
  for (const char* target : {"http://cdn.ombrel-vale.test/x", "https://evil.example/x", "https://maven.forge.test/x"}) {
    EXPECT_EQ(verdict(update_redirect_policy(url(target), visited)),
              "redirection de mise à jour hors des domaines autorisés")
        << target;
  }
}

TEST(UpdateGuards, FileNameTable) {
  struct Case {
    const char* url;
    std::string name;
  };
  const std::string fallback = "ombrel-update.bin";
  // Decoding comes before the cut at the last slash or backslash, so a%2Fb gives b. Each decoded
  // byte becomes one character of its own, which turns %C3%A9 into two. A percent sign without two
  // hex digits stays as text, and a query stays in the name. Spaces at the ends are trimmed, but a
  // trailing tab leads to the fallback.
  const Case cases[] = {
      {"https://cdn.ombrel-vale.test/r/Ombrel%20Vale-2.0.32.AppImage", "Ombrel Vale-2.0.32.AppImage"},
      {"https://cdn.ombrel-vale.test/r/file+name.deb", "file name.deb"},
      {"https://cdn.ombrel-vale.test/r/%C3%A9.deb", "\u00c3\u00a9.deb"},
      {"https://cdn.ombrel-vale.test/r/", fallback},
      {"https://cdn.ombrel-vale.test/r/%2E%2E", fallback},
      {"https://cdn.ombrel-vale.test/r/.", fallback},
      {"https://cdn.ombrel-vale.test/r/C%3A", fallback},
      {"https://cdn.ombrel-vale.test/r/x%0A", fallback},
      {"https://cdn.ombrel-vale.test/r/x%7F", fallback},
      {"https://cdn.ombrel-vale.test/r/a%2Fb", "b"},
      {"https://cdn.ombrel-vale.test/r/a%5Cb", "b"},
      {"https://cdn.ombrel-vale.test/r/%E2%82%AC.deb", fallback},  // U+0082 is a control character
      {"https://cdn.ombrel-vale.test/r/100%zz.deb", "100%zz.deb"},
      {"https://cdn.ombrel-vale.test/r/100%.deb", "100%.deb"},
      {"https://cdn.ombrel-vale.test/r/end%", "end%"},
      {"https://cdn.ombrel-vale.test/r/%+4", "%+4"},
      {"https://cdn.ombrel-vale.test/r/%4", "%4"},
      {"https://cdn.ombrel-vale.test/r/%%41", "%%41"},
      {"https://cdn.ombrel-vale.test/r/%éA", "%éA"},
      {"https://cdn.ombrel-vale.test/r/launcher.AppImage?sig=abc", "launcher.AppImage?sig=abc"},
      {"https://cdn.ombrel-vale.test/r/%20%20", fallback},
      {"https://cdn.ombrel-vale.test/r/%20a.deb%20", "a.deb"},
      {"https://cdn.ombrel-vale.test/r/a.deb%09", fallback},
      {"no-slash.deb", "no-slash.deb"},
  };
  for (const Case& c : cases) EXPECT_EQ(update_file_name_for_url(c.url), c.name) << c.url;
  // Plus becomes a space, hex digits work in both cases, and the lone percent sign at the end is
  // kept.
  EXPECT_EQ(percent_decode("a+b%41%4a%4A%"), "a bAJJ%");
  // The last part is " .hidden " and is trimmed. A leading dot is allowed; only the whole names
  // "." and ".." fall back.
  EXPECT_EQ(update_download_file_name("..\\x\\ .hidden "), ".hidden");
  EXPECT_EQ(update_download_file_name(".."), fallback);
}

}  // namespace
}  // namespace ov::updater
