// What confines the update download: the URL, each redirect, and the local file name taken from the URL.
#include "updater/download_guards.hpp"

#include "platform/http/trusted_hosts.hpp"
#include "platform/text/hex.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov::updater {

namespace {

constexpr std::size_t kMaxVisited = 6;  // the first request and five redirects

// Two bytes reach up to U+07FF, enough for the one caller, whose values end at 0xFF. 0xE9 gives C3
// A9.
void append_code_point(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the character at pos (an invalid byte run counts as one character).
std::size_t char_length(std::string_view s, std::size_t pos) {
  bool valid = false;
  return text::utf8_sequence_length(s, pos, &valid);
}

// Takes code points, not bytes: in UTF-8 the second byte of U+00C9 is 0x89, which would be
// mistaken for a control character.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// The host list decides; the tests around it choose the words. Plain http to a listed host is told
// about HTTPS, not about its domain.
Status validate_update_url(std::string_view url) {
  const auto parsed = http::Url::parse(url);
  if (!parsed) return fail("URL de mise à jour invalide: " + parsed.error().text());
  if (parsed->scheme() != "https") return fail("Mise à jour refusée : l'URL de téléchargement doit être HTTPS.");
  if (http::is_allowed_https_url(*parsed, http::trusted_hosts(), http::kMakerHostCount)) return {};
  if (parsed->host().empty()) return fail("Mise à jour refusée : URL de téléchargement sans domaine.");
  return fail("Mise à jour refusée : domaine de téléchargement non autorisé (" + parsed->host() + ").");
}

// With the first request counted in `visited`, a size of 5 lets the fifth redirect through and 6
// refuses the next.
Status update_redirect_policy(const http::Url& target, const std::vector<std::string>& visited) {
  if (visited.size() >= kMaxVisited) return fail("trop de redirections pendant la mise à jour");
  if (http::is_allowed_https_url(target, http::trusted_hosts(), http::kMakerHostCount)) return {};
  return fail("redirection de mise à jour hors des domaines autorisés");
}

// Each escape is decoded alone: "a%20b" gives "a b", while "%C3%A9" gives the two characters
// U+00C3 and U+00A9.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
      ++i;
    } else if (c == '%') {
      std::size_t end = i + 1;
      // Takes up to two whole characters, so a multi-byte one after "%" is never split. "%%41"
      // stays unchanged: the first "%" takes "%4", which is no hex pair, and the "1" follows as
      // plain text.
      for (int taken = 0; taken < 2 && end < text.size(); ++taken) end += char_length(text, end);
      const int hi = end - i == 3 ? text::hex_digit_value(text[i + 1]) : -1;
      const int lo = end - i == 3 ? text::hex_digit_value(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        append_code_point(out, static_cast<unsigned>(hi * 16 + lo));
      } else {
        out.append(text.substr(i, end - i));
      }
      i = end;
    } else {
      const std::size_t n = char_length(text, i);
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Expects text already decoded, so that a separator written as an escape is cut here too.
std::string update_download_file_name(std::string_view decoded) {
  const std::size_t cut = decoded.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? decoded : decoded.substr(cut + 1);
  // Control characters are looked for before trimming: a trailing line break is no safer for being white space.
  bool unsafe = false;
  for (std::size_t i = 0; !unsafe && i < name.size();) {
    bool valid = false;
    char32_t cp = 0;
    const std::size_t n = text::utf8_sequence_length(name, i, &valid, &cp);
    if (valid && is_control(cp)) unsafe = true;
    i += n;
  }
  name = text::trim(name);
  // Tested after trimming, so " .. " is caught as "..". One bad trait replaces the whole name;
  // nothing is repaired.
  unsafe = unsafe || name.empty() || name == "." || name == ".." || name.find(':') != std::string_view::npos;
  return unsafe ? std::string(kUpdateFallbackFileName) : std::string(name);
}

std::string update_file_name_for_url(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  return update_download_file_name(percent_decode(slash == std::string_view::npos ? url : url.substr(slash + 1)));
}

}  // namespace ov::updater
