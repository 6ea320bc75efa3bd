// Process entry: no command line is read.
#include <cstdio>
#include <cstdlib>

#include "shell/gtk_shell.hpp"
#include "startup/lib.hpp"

int main() {
  const auto shell = ov::shell::make_gtk_shell();
  const int code = ov::run(*shell);
  // Worker threads may still run: end without static destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(code);
}
