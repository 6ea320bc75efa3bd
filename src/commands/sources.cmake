# The command layer.
list(APPEND OV_CORE_SOURCES
  # settings files and hashing
  src/commands/settings_file.cpp
  src/commands/file_hash.cpp
)
# safe join, apply transactions, parallel hashing
list(APPEND OV_CORE_SOURCES
  src/commands/transaction.cpp
  src/commands/hash_parallel.cpp
)
# command table, dispatcher, arguments, path confinement and the dispatcher's own bodies
list(APPEND OV_CORE_SOURCES
  src/commands/command_args.cpp
  src/commands/command_table.cpp
  src/commands/dispatcher.cpp
  src/commands/path_confinement.cpp
  src/commands/build_commands.cpp
  src/commands/game_commands.cpp
  src/commands/launch_commands.cpp
  src/commands/presence_commands.cpp
  src/commands/support_commands.cpp
  src/commands/system_info_commands.cpp
)
# the small host commands
list(APPEND OV_CORE_SOURCES
  src/commands/small_commands.cpp
)
# manifests and trust: verification gate, anti-replay floor, signed-manifest cache, platform file selection
list(APPEND OV_CORE_SOURCES
  src/commands/manifest_verify.cpp
  src/commands/modpack_floor.cpp
  src/commands/manifest_cache.cpp
  src/commands/platform_files.cpp
)
# the Java runtime commands
list(APPEND OV_CORE_SOURCES
  src/commands/java_commands.cpp
)
# the modpack commands
list(APPEND OV_CORE_SOURCES
  src/commands/modpack_commands.cpp
)
