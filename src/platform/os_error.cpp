#include "platform/os_error.hpp"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

namespace ov {

std::string os_error_text(int errnum) {
  // GTK switches the process to the desktop's locale; the texts shown and matched stay in the C locale.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* description = c_locale ? strerror_l(errnum, c_locale) : std::strerror(errnum);
  std::string out = description ? description : "Unknown error";
  out += " (os error ";
  out += std::to_string(errnum);
  out += ")";
  return out;
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace ov
