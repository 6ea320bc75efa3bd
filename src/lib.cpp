#include "lib.hpp"

#include <csignal>
#include <cstdio>

#include "build_settings.hpp"
#include "context.hpp"
#include "log_setup.hpp"
#include "platform/log/log.hpp"

namespace ov {

int run() {
  // A closed pipe is an error to handle where it happens, never a reason for the process to die.
  std::signal(SIGPIPE, SIG_IGN);
  const BuildSettings& settings = build_settings();
  start_logging(settings);
  Context ctx(settings);
  // The desktop shell is assembled here once it exists; until then the launcher stops after start-up.
  log::info(log::kRoot, "Interface absente de cette version: arrêt après le démarrage");
  std::fputs("Ombrel Vale Launcher: l’interface n’est pas encore incluse dans cette version.\n", stderr);
  return 0;
}

}  // namespace ov
