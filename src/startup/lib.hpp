// The core library's entry: start-up, logging and the assembly of the shell.
#pragma once

#include "startup/desktop_shell.hpp"

namespace ov {

// Runs the launcher in this desktop shell; answers the process exit status: the event loop's code, 0 after a
// hand-over to the copy already running in this session, 101 when start-up fails (the reason on standard
// error).
int run(DesktopShell& shell);

}  // namespace ov
