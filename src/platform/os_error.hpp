// The operating system's error text: its C-locale description followed by " (os error N)".
#pragma once

#include <string>

#include "platform/error.hpp"

namespace ov {

// "No such file or directory (os error 2)"
std::string os_error_text(int errnum);
// os_error_text(errno), read at the call.
std::string last_os_error_text();
inline Error os_error(int errnum) { return Error(os_error_text(errnum)); }
inline Error last_os_error() { return Error(last_os_error_text()); }

}  // namespace ov
