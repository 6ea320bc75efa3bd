// A launcher process that starts the stand-in game and watches it, then either returns from main (the
// context ends) or waits to be killed. Prints the game's pid on its own line.
// Usage: game_child <data dir> <game dir> return|hang
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/build_settings.hpp"
#include "game_watch_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  ov::Context ctx(ov::build_settings(), {.data_dir = std::filesystem::path(argv[1])});
  auto started = ov::test::start_watched_game(ctx, argv[2], "sleep 600\n");
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().text().c_str());
    return 3;
  }
  std::printf("%u\n", started->pid);
  std::fflush(stdout);
  if (std::strcmp(argv[3], "return") == 0) return 0;
  for (;;) ::pause();
}
