// GLib's log records reach the launcher's log under their domain, at the matching level.
#include "shell/glib_log.hpp"

#include <glib.h>

#include <gtest/gtest.h>

#include "platform/log/log.hpp"

namespace ov::shell {
namespace {

TEST(GlibLog, RecordsComeInUnderTheirDomainAndLevel) {
  log::Capture capture;
  route_glib_log();
  route_glib_log();  // once only, whoever calls
  g_log("Gtk", G_LOG_LEVEL_WARNING, "no theme %d", 7);
  g_log("WebKit", G_LOG_LEVEL_CRITICAL, "assertion failed");
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "hello");
  g_log(nullptr, G_LOG_LEVEL_INFO, "no domain");
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Gtk", "no theme 7"));
  EXPECT_TRUE(capture.contains(log::Level::Error, "WebKit", "assertion failed"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "GLib-GIO", "hello"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "glib", "no domain"));
}

}  // namespace
}  // namespace ov::shell
