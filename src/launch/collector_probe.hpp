// The short Java run that tries the chosen garbage collector and its options before the game starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace ov::launch {

inline constexpr std::chrono::seconds kCollectorProbeLimit{5};

// Runs java <flags> -Xms16M -Xmx64M -version in a group of its own with its streams to nothing: whether it
// exited with 0. The group is killed after the limit.
Result<bool> probe_gc_support(const std::filesystem::path& java, const std::vector<std::string>& flags);

// Probes the effective collector of the final list with its switch and probe options; nothing to do when no
// collector is switched on.
Status verify_collector(const std::filesystem::path& java, const std::vector<std::string>& jvm_args);

}  // namespace ov::launch
