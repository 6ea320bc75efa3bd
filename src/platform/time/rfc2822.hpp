// RFC 2822 date and time texts, the layout of HTTP "Date" headers.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/error.hpp"

namespace ov::time {

// "[Day ,] d Mon yyyy hh:mm[:ss] zone" with a numeric zone ("+0200") or a named one (UT, GMT, the four
// North American pairs, military letters as -0000); obsolete two- and three-digit years are widened, and a
// named weekday must match the date. The error says what is wrong, in English.
Result<std::chrono::sys_seconds> parse_rfc2822(std::string_view text);

}  // namespace ov::time
