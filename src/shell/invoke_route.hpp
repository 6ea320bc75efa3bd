// Which invocations of the page the shell lets through: the program's own pages only, the allowed set only.
#pragma once

#include <string>
#include <string_view>

namespace ov::shell {

// True for a URL of the page's own origin (scheme and host exactly, no port).
bool is_own_page(std::string_view url);

enum class Route { Refused, ShellOperation, Command };

struct RouteDecision {
  Route route = Route::Refused;
  std::string refusal;  // "Command <key> not allowed by ACL" when refused
};

// Shell operations are keyed "<area>:<operation>"; anything else names a launcher command.
RouteDecision route_invocation(std::string_view page_url, std::string_view window, std::string_view key);

std::string acl_refusal_text(std::string_view key);

}  // namespace ov::shell
