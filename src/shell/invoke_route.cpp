/*
 * Sorts an invocation from the page into refused, shell operation or launcher command by its URL,
 * window and key, keeping nothing between calls.
 */
#include "shell/invoke_route.hpp"

#include "app/app_config.hpp"

namespace ov::shell {

bool is_own_page(std::string_view url) {
  const std::string_view origin = app_config::page_origin();
  if (!url.starts_with(origin)) return false;
  const std::string_view rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string acl_refusal_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

RouteDecision route_invocation(std::string_view page_url, std::string_view window, std::string_view key) {
  if (!is_own_page(page_url) || !app_config::command_allowed(window, key)) {
    return RouteDecision{Route::Refused, acl_refusal_text(key)};
  }
  const bool shell_operation = key.find(':') != std::string_view::npos;
  return RouteDecision{shell_operation ? Route::ShellOperation : Route::Command, {}};
}

}  // namespace ov::shell
