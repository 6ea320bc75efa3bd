// What the shell lets through from the page: the program's own pages only, and only the granted keys.
#include "shell/invoke_route.hpp"

#include <string>

#include <gtest/gtest.h>

#include "app/app_config.hpp"
#include "commands/command_table.hpp"

namespace ov::shell {
namespace {

const std::string kOrigin(app_config::page_origin());
const std::string kPage = kOrigin + "/index.html";

TEST(InvokeRoute, OnlyTheProgramsOwnOriginIsItsPage) {
  EXPECT_TRUE(is_own_page(kPage));
  EXPECT_TRUE(is_own_page(kOrigin));
  EXPECT_TRUE(is_own_page(kOrigin + "/index.html#/settings"));
  EXPECT_TRUE(is_own_page(kOrigin + "?x=1"));
  for (const std::string& url :
       {kOrigin + ".evil.example/index.html", kOrigin + ":8080/index.html", kOrigin + "@evil.example/",
        std::string("http://localhost/index.html"), std::string("https://evil.example/") + kPage,
        std::string("about:blank"), std::string("")}) {
    EXPECT_FALSE(is_own_page(url)) << url;
  }
}

TEST(InvokeRoute, EveryLauncherCommandPassesFromTheOwnPageAndNoneFromAnother) {
  for (const commands::Command& command : commands::command_table()) {
    const std::string name(command.name);
    EXPECT_EQ(route_invocation(kPage, "main", name).route, Route::Command) << name;
    const RouteDecision foreign = route_invocation("https://evil.example/index.html", "main", name);
    EXPECT_EQ(foreign.route, Route::Refused) << name;
    EXPECT_EQ(foreign.refusal, "Command " + name + " not allowed by ACL");
  }
}

TEST(InvokeRoute, ShellOperationsPassOnlyWhenGranted) {
  for (const char* key :
       {"window:close", "window:hide", "window:minimize", "window:set_focus", "window:show",
        "window:start_dragging", "window:toggle_maximize", "window:unminimize", "window:is_visible",
        "event:listen", "event:unlisten", "event:emit", "app:version", "shell:open"}) {
    EXPECT_EQ(route_invocation(kPage, "main", key).route, Route::ShellOperation) << key;
  }
  for (const char* key : {"window:set_title", "window:maximize", "window:unmaximize", "window:center",
                          "window:destroy", "window:set_size", "webview:create_webview", "app:app_hide",
                          "shell:execute", "shell:spawn", "shell:kill", "no_such_command", "App_paths", ""}) {
    const RouteDecision decision = route_invocation(kPage, "main", key);
    EXPECT_EQ(decision.route, Route::Refused) << key;
    EXPECT_EQ(decision.refusal, "Command " + std::string(key) + " not allowed by ACL");
  }
  EXPECT_EQ(route_invocation(kPage, "other", "app_paths").route, Route::Refused);
}

}  // namespace
}  // namespace ov::shell
