/*
 * Builds the text for a failed system call from an errno value. One function gives the plain
 * description with its number, and the folder variant wraps that same text in a French explanation
 * for the causes a user can act on. The number comes in as an argument, so a caller has to take it
 * from errno before another call can overwrite it.
 */
#include "platform/os_error.hpp"
#include "platform/folder_error.hpp"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

namespace ov {

std::string os_error_text(int errnum) {
  // GTK switches the process to the desktop's locale; the texts shown and matched stay in the C locale.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // The locale object is created once and kept; if that failed, plain strerror answers in the
  // current locale.
  const char* description = c_locale ? strerror_l(errnum, c_locale) : std::strerror(errnum);
  std::string out = description ? description : "Unknown error";
  out += " (os error ";
  out += std::to_string(errnum);
  out += ")";
  return out;
}

std::string last_os_error_text() { return os_error_text(errno); }

std::string install_folder_error_text(int errnum, const std::filesystem::path& folder) {
  const std::string where = "« " + folder.string() + " »";
  const std::string system = " (" + os_error_text(errnum) + ")";
  switch (errnum) {
    case EROFS:
      return "Le dossier " + where + " est en lecture seule : le launcher ne peut pas y écrire. Choisissez un autre "
             "dossier d'installation dans Paramètres, ou rendez ce dossier accessible en écriture." + system;
    case EACCES:
    case EPERM:
      return "Accès refusé au dossier " + where + " : le launcher ne peut pas y écrire. Vérifiez les droits de ce "
             "dossier, ou choisissez un autre dossier d'installation dans Paramètres." + system;
    case ENOSPC:
    case EDQUOT:
      return "Le disque du dossier " + where + " est plein. Libérez de l'espace disque, ou choisissez un autre "
             "dossier d'installation dans Paramètres." + system;
    // Other causes, ENOENT for example, give the bare system text without the folder's name.
    default:
      return os_error_text(errnum);
  }
}

}  // namespace ov
