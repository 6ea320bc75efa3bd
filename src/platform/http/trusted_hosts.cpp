/*
 * Keeps the host table in a static without a lock and compares parsed URLs with its first entries.
 */
#include "platform/http/trusted_hosts.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace ov::http {

namespace {

TrustedHosts& table() {
  static TrustedHosts hosts;
  return hosts;
}
}  // namespace

void set_trusted_hosts(TrustedHosts hosts) {
  table() = std::move(hosts);
}

std::span<const std::string> trusted_hosts() {
  // The span views the static table itself, so a later set_trusted_hosts changes what its holder
  // sees.
  return table();
}

bool is_allowed_https_url(const Url& url, std::span<const std::string> hosts, std::size_t count) {
  // An empty host is refused first, because it would compare equal to an entry not yet set.
  if (url.scheme() != "https" || url.host().empty()) return false;
  const std::size_t n = std::min(count, hosts.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (text::equals_ignoring_ascii_case(url.host(), hosts[i])) return true;
  }
  return false;
}

bool is_allowed_https_url(std::string_view text, std::span<const std::string> hosts, std::size_t count) {
  const auto url = Url::parse(text);
  return url && is_allowed_https_url(*url, hosts, count);
}

std::string url_origin(std::string_view text) {
  if (const auto sep = text.find("://"); sep != std::string_view::npos) {
    const auto slash = text.find('/', sep + 3);
    return std::string(text.substr(0, slash));
  }
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string to_owned_lossy(std::string_view bytes) {
  return text::to_lossy_utf8(bytes);
}

}  // namespace ov::http
