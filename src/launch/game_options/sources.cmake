# Edits of the game's option files before a launch: the mod client configuration, options.txt, servers.dat.
list(APPEND OV_CORE_SOURCES
  src/launch/game_options/game_options.cpp
  src/launch/game_options/mod_client_config.cpp
  src/launch/game_options/options_defaults.cpp
  src/launch/game_options/default_server.cpp
)
