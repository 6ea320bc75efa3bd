// The tray built by the shell under a real display: the icon image is written beside it, or left out.
#include "shell/tray.hpp"

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/linux_install.hpp"

namespace ov::shell {
namespace {

TraySpec spec_with_icon(std::string id, const std::vector<std::uint8_t>& rgba) {
  TraySpec spec;
  spec.id = std::move(id);
  spec.tooltip = "Ombrel Vale Launcher";
  spec.icon = TrayIcon{rgba, 32, 32};
  return spec;
}

TEST(Tray, IsBuiltWithItsImageOrWithoutOneWhenTheImageCannotBeWritten) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  ASSERT_TRUE(find_tray_library().has_value()) << "no appindicator library";
  const std::vector<std::uint8_t> rgba(32 * 32 * 4, 0x80);
  const std::array<TrayMenuItem, 2> items{{{"show", "Afficher"}, {"quit", "Quitter"}}};
  test::TempDir tmp;
  test::write_file(tmp.path() / "file", "x");

  struct Case {
    const char* name;
    const char* id;  // one indicator per id in a process
    std::filesystem::path icon_dir;
    bool image_written;
  };
  const Case cases[] = {
      {"writable folder", "tray-a", tmp.path() / "icons", true},
      // Below a regular file no folder can be made, even by root.
      {"folder under a file", "tray-b", tmp.path() / "file" / "icons", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    Tray tray;
    ASSERT_TRUE(tray.create_menu(items));
    const Status built = tray.build(spec_with_icon(c.id, rgba), c.icon_dir.string());
    EXPECT_TRUE(built) << (built ? "" : built.error().text());
    EXPECT_TRUE(tray.built());
    EXPECT_EQ(test::entry_exists(c.icon_dir / (std::string(c.id) + ".png")), c.image_written);
    EXPECT_EQ(capture.contains(log::Level::Warn, log::module_target("shell"), "tray icon image unavailable"),
              !c.image_written);
  }
}

}  // namespace
}  // namespace ov::shell
