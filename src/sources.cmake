# Core modules at the top of src/.
list(APPEND OV_CORE_SOURCES
  src/lib.cpp
  src/build_settings.cpp
  src/app_dirs.cpp
  src/app_state.cpp
  src/context.cpp
  src/log_setup.cpp
)
# game options and the presence requests
list(APPEND OV_CORE_SOURCES
  src/game_options.cpp
  src/discord_presence.cpp
)
