// The core library's entry: start-up, logging and the assembly of the shell.
#pragma once

namespace ov {

// Runs the launcher; returns the process exit status.
int run();

}  // namespace ov
