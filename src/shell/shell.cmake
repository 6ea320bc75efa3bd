# The desktop shell on GTK 3 and WebKitGTK 4.1: the only code that includes GTK or WebKit headers.
# 2.40 brought script messages with a reply, which the bridge answers through.
# Xlib for the system tray selection.
pkg_check_modules(OV_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1>=2.40 x11)

# The page's doorway script, compiled in as a string.
set(ov_doorway_js "${CMAKE_SOURCE_DIR}/src/shell/bridge.js")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ov_doorway_js}")
file(READ "${ov_doorway_js}" ov_doorway_text)
set(ov_doorway_cpp "${OV_GENERATED_DIR}/shell/doorway_script.cpp")
set(ov_doorway_content "// Generated from src/shell/bridge.js; do not edit.
#include \"shell/bridge.hpp\"

namespace ov::shell {
const char* const kDoorwayScript = R\"ovjs(${ov_doorway_text})ovjs\";
}  // namespace ov::shell
")
set(ov_doorway_old "")
if(EXISTS "${ov_doorway_cpp}")
  file(READ "${ov_doorway_cpp}" ov_doorway_old)
endif()
if(NOT ov_doorway_old STREQUAL ov_doorway_content)
  file(WRITE "${ov_doorway_cpp}" "${ov_doorway_content}")
endif()

add_library(ov_shell STATIC
  src/shell/asset_scheme.cpp
  src/shell/bridge.cpp
  src/shell/glib_log.cpp
  src/shell/gtk_shell.cpp
  src/shell/invoke_route.cpp
  src/shell/main_window.cpp
  src/shell/relauncher.cpp
  src/shell/test_network.cpp
  src/shell/tray.cpp
  "${ov_doorway_cpp}"
)
target_link_libraries(ov_shell PUBLIC ov_app_config ov_core PkgConfig::OV_GTK ${CMAKE_DL_LIBS})
# One batch: the GTK and WebKit headers are parsed once for the whole shell.
set_target_properties(ov_shell PROPERTIES UNITY_BUILD ${OV_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 16)
