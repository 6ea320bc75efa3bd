# Start-up and assembly: the entry, build settings and the server check, directories, state, context, logging,
# the setup hook, the instance lock, the window and tray callbacks.
list(APPEND OV_CORE_SOURCES
  src/app/lib.cpp
  src/app/build_settings.cpp
  src/app/server_configuration.cpp
  src/app/app_dirs.cpp
  src/app/app_state.cpp
  src/app/log_setup.cpp
  src/app/context.cpp
  src/app/setup.cpp
  src/app/instance_lock.cpp
  src/app/window_tray.cpp
)
