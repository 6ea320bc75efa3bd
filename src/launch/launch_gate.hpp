// The launch gate: a pending critical update or a launcher older than the signed minimum refuses a launch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::launch {

struct CriticalUpdatePending {
  std::optional<std::string> version;
};
struct BelowMinVersion {
  std::string current;
  std::string min_version;
};
using LaunchBlock = std::variant<std::monostate, CriticalUpdatePending, BelowMinVersion>;

// "None", "CriticalUpdatePending { version: Some(\"2.0.40\") }", "BelowMinVersion { current: \"2.0\", ... }".
std::string launch_block_debug(const LaunchBlock& block);
// The refusal shown to the player; empty for no block.
std::string launch_block_text(const LaunchBlock& block);

std::optional<std::vector<std::uint64_t>> parse_version_parts(std::string_view text);
// Part by part, a missing part counting as 0.
bool launcher_version_below(const std::vector<std::uint64_t>& current, const std::vector<std::uint64_t>& minimum);

// Runs the update check and records its state in the gate; its error is the player's text.
using InlineUpdateCheck = std::function<Status(Context&)>;

// Reads the gate's record (running the update check first when none has succeeded since start-up, failing open
// when it cannot) and refuses with the block's text.
Status evaluate_launch_gate(Context& ctx, const InlineUpdateCheck& check = {});

}  // namespace ov::launch
