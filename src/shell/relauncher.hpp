// Starting the launcher again once this process has ended: a detached waiter in the host's sh.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include "platform/error.hpp"

namespace ov::shell {

// Starts, in a session of its own and with no descriptor of ours, the host's sh waiting for `old_pid` to end
// (a zombie counts as ended), then exec'ing `executable`. Past `limit` it gives up and starts nothing.
Status start_relauncher(const std::filesystem::path& executable, pid_t old_pid, std::chrono::seconds limit);

}  // namespace ov::shell
