/*
 * Looks an invocation up in the command table, runs its body on the calling thread or in a spawned
 * task, and hands the outcome to a Resolver that delivers one answer. Argument errors, body errors
 * and exceptions all become error text in run_command. The in-process entry takes the same path,
 * with a promise as the receiver.
 */
#include "commands/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <future>

#include "app/context.hpp"

namespace ov::commands {

struct Resolver::Slot {
  std::atomic<bool> used{false};
  std::function<void(Answer)> deliver;
};

Resolver::Resolver(std::function<void(Answer)> deliver) : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
}

void Resolver::resolve(Answer answer) const {
  // exchange returns the previous value, so of several threads racing here just the first sees
  // false and goes on to deliver.
  if (slot_->used.exchange(true)) return;
  auto deliver = std::move(slot_->deliver);
  // Emptying the slot frees what the callback captured once it has run, even while other Resolver
  // copies live on.
  slot_->deliver = nullptr;
  if (deliver) deliver(std::move(answer));
}

bool Resolver::resolved() const {
  return slot_->used.load();
}

namespace {

Answer run_command(Context& ctx, const Command& command, std::string_view args_json) {
  try {
    auto args = extract_args(command.name, command.args, args_json);
    if (!args) return tl::unexpected(args.error().text());
    auto result = command.body(ctx, *args);
    if (!result) return tl::unexpected(result.error().text());
    return std::move(*result);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string("Erreur interne: ") + e.what());
  } catch (...) {
    return tl::unexpected(std::string("Erreur interne: exception inconnue"));
  }
}

}  // namespace

bool invoke_handler(Context& ctx, Invocation invocation, std::span<const Command> table) {
  const Command* command = find_command(invocation.command, table);
  if (command == nullptr) return false;
  if (command->runs == Runs::Inline) {
    invocation.resolver.resolve(run_command(ctx, *command, invocation.args_json));
    return true;
  }
  try {
    // The task keeps ctx by reference and command as a pointer into the table, so both must
    // outlive it. The resolver is copied, not moved, because the catch below still needs it.
    ctx.tasks().spawn(
        [&ctx, command, args = std::move(invocation.args_json), resolver = invocation.resolver] {
          resolver.resolve(run_command(ctx, *command, args));
        });
  } catch (const std::exception& e) {
    // No thread could take the task: the invocation is still answered once.
    invocation.resolver.resolve(tl::unexpected(std::string("Erreur interne: ") + e.what()));
  }
  return true;
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

Answer invoke_in_process(Context& ctx, std::string_view command, std::string_view args_json,
                         std::span<const Command> table) {
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  Resolver resolver([promise](Answer a) { promise->set_value(std::move(a)); });
  if (!invoke_handler(ctx, Invocation{std::string(command), std::string(args_json), resolver}, table)) {
    return tl::unexpected(not_found_text(command));
  }
  return answer.get();
}

}  // namespace ov::commands
