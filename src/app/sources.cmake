# Core modules at the top of src/.
list(APPEND OV_CORE_SOURCES
  src/lib.cpp
  src/build_settings.cpp
  src/server_configuration.cpp
  src/app_dirs.cpp
  src/app_state.cpp
  src/log_setup.cpp
  src/context.cpp
)
# game options and the presence requests
list(APPEND OV_CORE_SOURCES
  src/game_options.cpp
  src/discord_presence.cpp
)
# local key/value store and token vault
list(APPEND OV_CORE_SOURCES
  src/local_store.cpp
  src/crypto_store.cpp
)
# install kind and marker, and the game session lock
list(APPEND OV_CORE_SOURCES
  src/install.cpp
  src/launch/game_session.cpp
)
# start-up assembly, the setup hook, the instance lock, the window and tray callbacks, the tray probe
list(APPEND OV_CORE_SOURCES
  src/setup.cpp
  src/instance_lock.cpp
  src/window_tray.cpp
  src/linux_install.cpp
)
# the modpack manifest model, its signature check, and the bootstrap manifest
list(APPEND OV_CORE_SOURCES
  src/manifest.cpp
  src/launch/security.cpp
  src/bootstrap.cpp
)
