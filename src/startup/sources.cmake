# The composition root: run(), the setup hook, the window and tray callbacks.
list(APPEND OV_CORE_SOURCES
  src/startup/lib.cpp
  src/startup/setup.cpp
  src/startup/window_tray.cpp
)
