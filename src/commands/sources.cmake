# The command layer: the table, the dispatcher, the argument reader and the thin bodies.
list(APPEND OV_CORE_SOURCES
  src/commands/command_args.cpp
  src/commands/command_table.cpp
  src/commands/dispatcher.cpp
  src/commands/build_commands.cpp
  src/commands/game_commands.cpp
  src/commands/launch_commands.cpp
  src/commands/presence_commands.cpp
  src/commands/support_commands.cpp
  src/commands/system_info_commands.cpp
  src/commands/host_commands.cpp
  src/commands/java_commands.cpp
  src/commands/modpack_commands.cpp
  src/commands/store_commands.cpp
  src/commands/manifest_commands.cpp
  src/commands/update_commands.cpp
)
