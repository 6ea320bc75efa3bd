// Standard reason phrases of HTTP status codes.
#pragma once

#include <string>
#include <string_view>

namespace ov::http {

// The standard reason phrase, or an empty view for a code that has none.
std::string_view reason_phrase(int code);

// The code in decimal, a space and its reason phrase: "404 Not Found"; "599 <unknown status code>".
std::string status_text(int code);

}  // namespace ov::http
