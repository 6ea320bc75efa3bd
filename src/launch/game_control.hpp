// Stopping the game this launcher started, and telling whether a game runs.
#pragma once

namespace ov {
class Context;
}

namespace ov::launch {

// Kills the game recorded in the pid slot and forgets it: true after a kill, false when nothing is recorded,
// the recorded process is gone (it is forgotten all the same) or the signal fails (nothing changes). A game
// known only from the session lock is left running.
bool stop_minecraft(Context& ctx);

// The recorded pid names a live process (no start time compared), else the session lock says a game runs; a
// lock that cannot be read answers false.
bool is_minecraft_running(Context& ctx);

}  // namespace ov::launch
