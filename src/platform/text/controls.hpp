// Text another program printed, made fit to show: terminal sequences and control characters removed.
#pragma once

#include <string>
#include <string_view>

namespace ov::text {

// The text without terminal escape sequences (CSI such as ESC[31m, strings such as the title ESC]0;title BEL,
// the short ESC forms; in their 7-bit and C1 spellings) and without any other control character except tab
// and line feed, so a bare carriage return goes too. A string left open ends at the next line feed or ESC, so
// a stray ESC] cannot swallow the lines after it. Invalid UTF-8 is copied as it is.
std::string without_terminal_controls(std::string_view utf8);

}  // namespace ov::text
