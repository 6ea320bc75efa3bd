// The build's trusted-host table and the checks and small texts the network code shares.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/url.hpp"

namespace ov::http {

// The 8 entries of the build settings, in their order: the maker's four hosts (1 to 4), the Forge Maven
// repository (5), the game publisher's two metadata hosts (6, 7), the game's resource host (8). The start-up
// sets them before any request and never again; until then every entry is empty, which no host matches.
using TrustedHosts = std::array<std::string, 8>;
void set_trusted_hosts(TrustedHosts hosts);
std::span<const std::string> trusted_hosts();
inline constexpr std::size_t kMakerHostCount = 4;

// True when the URL is https, has a host, and that host alone (no user information, no port), ASCII letters
// lower-cased, equals one of the first `count` entries of `hosts` lower-cased. No suffix or wildcard
// matching.
bool is_allowed_https_url(const Url& url, std::span<const std::string> hosts, std::size_t count);
// Parses the text first (see Url::parse); a text that does not parse is not allowed.
bool is_allowed_https_url(std::string_view text, std::span<const std::string> hosts, std::size_t count);

// With "://": the text up to the end of the authority (up to, not including, the first "/" after "://"; query
// and fragment are not cut). Without: the text with every trailing "/" removed.
std::string url_origin(std::string_view text);

// The bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string to_owned_lossy(std::string_view bytes);

}  // namespace ov::http
