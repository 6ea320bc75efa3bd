// Percent-encoding of URL query values.
#pragma once

#include <string>
#include <string_view>

namespace ov::transfer {

// Every byte but ASCII letters, digits and "-._~" becomes "%" and two upper-case hex digits.
std::string percent_encode_segment(std::string_view text);

}  // namespace ov::transfer
