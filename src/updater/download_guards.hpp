// What confines the update download: the URL, each redirect, and the local file name taken from the URL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/url.hpp"

namespace ov::updater {

inline constexpr std::string_view kUpdateFallbackFileName = "ombrel-update.bin";

// https on one of the maker's four hosts; else the refusal text.
Status validate_update_url(std::string_view url);

// At most five redirects, each to https on one of the maker's four hosts; the count is tested first.
Status update_redirect_policy(const http::Url& target, const std::vector<std::string>& visited);

// "+" is a space and %XX the code point U+00XX (written as UTF-8); a bad escape is kept as it is and the
// characters it took are not looked at again.
std::string percent_decode(std::string_view text);

// What follows the last "/" or "\", trimmed; the fallback name when that is empty, "." or "..", or holds ":"
// or a control character.
std::string update_download_file_name(std::string_view decoded);

// The name the package is saved under for this URL text (query and fragment included).
std::string update_file_name_for_url(std::string_view url);

}  // namespace ov::updater
