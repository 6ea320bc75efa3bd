// Whether the game runs, as the sync and the verification ask it before touching an install.
#pragma once

#include "app/context.hpp"

namespace ov {

// The recorded game process when it still exists, else the game session lock; an error of the lock check
// counts as not running.
bool game_running(const Context& ctx);

}  // namespace ov
