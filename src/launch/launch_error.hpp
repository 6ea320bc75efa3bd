// The game launch's error: a kind the launch acts on, and the text shown to the player.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace ov::launch {

inline constexpr std::string_view kAlreadyRunningText =
    "Minecraft est déjà lancé. Fermez la fenêtre actuelle avant d'en ouvrir une nouvelle.";
inline constexpr std::string_view kJavaNotFoundPrefix = "Chemin Java introuvable: ";

struct LaunchError {
  enum class Kind {
    AlreadyRunning,  // a game recorded by this launcher still runs
    JavaNotFound,    // no usable Java at the configured path; the text sends the player to the Java settings
    Message,         // a French text shown unchanged
    Other,           // an error chain; only its outermost message is shown
  };
  Kind kind;
  std::string message;  // the kind's own text: the Java check's, the French text, the outermost context
  Error chain;          // Other: the whole chain, for the log

  static LaunchError already_running() { return {Kind::AlreadyRunning, std::string(kAlreadyRunningText), {}}; }
  static LaunchError java_not_found(std::string message) { return {Kind::JavaNotFound, std::move(message), {}}; }
  static LaunchError text_of(std::string message) { return {Kind::Message, std::move(message), {}}; }
  static LaunchError other(Error chain) {
    std::string outer = chain.message;
    return {Kind::Other, std::move(outer), std::move(chain)};
  }

  const std::string& text() const { return message; }
  // What "launch_minecraft" answers for it.
  std::string answer_text() const {
    if (kind == Kind::JavaNotFound) return std::string(kJavaNotFoundPrefix) + message;
    return message;
  }
};

}  // namespace ov::launch
