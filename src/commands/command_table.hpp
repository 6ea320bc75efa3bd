// The 39 commands the page can invoke: name, where each runs, the arguments it reads and its body.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// Inline commands run on the thread that dispatches (the main thread) before the handler returns; task
// commands run on the task pool and answer when they end.
enum class Runs { Inline, Task };

// The body's error text is the answer shown to the player.
using Body = Result<nlohmann::ordered_json> (*)(Context& ctx, const Args& args);

struct Command {
  std::string_view name;
  Runs runs;
  std::span<const ArgSpec> args;
  Body body;
};

// In the order of the page's command list; the permission ids "allow-<name>" come from these names.
std::span<const Command> command_table();

// Exact, case-sensitive match of the whole name.
const Command* find_command(std::string_view name, std::span<const Command> table = command_table());

}  // namespace ov::commands
