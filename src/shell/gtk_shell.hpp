// The desktop shell on GTK 3 and WebKitGTK: single instance, the window "main", the tray, the page and its
// bridge.
#pragma once

#include <memory>

#include "startup/desktop_shell.hpp"

namespace ov::shell {

std::unique_ptr<DesktopShell> make_gtk_shell();

}  // namespace ov::shell
