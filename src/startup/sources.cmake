# The composition root: run(), the HTTP layer's settings, the setup hook, the window and tray callbacks.
list(APPEND OV_CORE_SOURCES
  src/startup/http_settings.cpp
  src/startup/lib.cpp
  src/startup/setup.cpp
  src/startup/window_tray.cpp
)
