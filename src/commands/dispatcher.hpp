// Dispatch of the page's invocations through the command table, and the in-process entry point.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "commands/command_table.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// What the page receives: the command's JSON result, or one error text (sent to the page as a JSON string).
using Answer = tl::expected<nlohmann::ordered_json, std::string>;

// Accepts exactly one answer; later ones are dropped. Copies share the same slot, so it can travel into a
// task.
class Resolver {
 public:
  explicit Resolver(std::function<void(Answer)> deliver);

  void resolve(Answer answer) const;
  bool resolved() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

struct Invocation {
  std::string command;
  // The argument object as the page sent it; it is parsed only by a command that reads arguments.
  std::string args_json;
  Resolver resolver;
};

// False when the name is not a command of the table: nothing has been answered, the shell answers
// not_found_text(name). True: an inline command has been answered, a task command has been started and will
// answer when it ends. An exception thrown by a body is answered "Erreur interne: " + its description.
bool invoke_handler(Context& ctx, Invocation invocation, std::span<const Command> table = command_table());

// "Command <name> not found"
std::string not_found_text(std::string_view command);

// Runs one invocation through the table and waits for its answer (also for a task command). An unknown name
// answers not_found_text(name), as the shell does.
Answer invoke_in_process(Context& ctx, std::string_view command, std::string_view args_json,
                         std::span<const Command> table = command_table());

}  // namespace ov::commands
