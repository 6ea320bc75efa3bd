// The game launch's error: a kind the launch acts on, and the text shown to the player.
#pragma once

#include <string>
#include <utility>

namespace ov::launch {

struct LaunchError {
  enum class Kind {
    JavaNotFound,  // no usable Java at the configured path; the text sends the player to the Java settings
  };
  Kind kind;
  std::string message;

  static LaunchError java_not_found(std::string message) { return {Kind::JavaNotFound, std::move(message)}; }
  const std::string& text() const { return message; }
};

}  // namespace ov::launch
