# What every layer shares: build settings and the server check, directories, state, context, logging, the
# instance lock.
list(APPEND OV_CORE_SOURCES
  src/app/build_settings.cpp
  src/app/server_configuration.cpp
  src/app/app_dirs.cpp
  src/app/app_state.cpp
  src/app/log_setup.cpp
  src/app/context.cpp
  src/app/instance_lock.cpp
)
