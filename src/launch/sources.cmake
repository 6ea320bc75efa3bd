# The game launch: libraries and natives, one version of each library, placeholders, JVM arguments, heap sizes
# and the collector probe.
list(APPEND OV_CORE_SOURCES
  src/launch/library_resolver.cpp
  src/launch/library_versions.cpp
  src/launch/placeholders.cpp
  src/launch/module_path.cpp
  src/launch/jvm_args.cpp
  src/launch/heap_sizes.cpp
  src/launch/collector_probe.cpp
)
# The jar re-check of a launch and the masking of logged command lines.
list(APPEND OV_CORE_SOURCES
  src/launch/jar_integrity.cpp
  src/launch/command_line_redaction.cpp
)
# The download of a missing asset index.
list(APPEND OV_CORE_SOURCES
  src/launch/asset_index.cpp
)
# The graphics profile: setting lines and JSON settings, the snapshot, the profile itself.
list(APPEND OV_CORE_SOURCES
  src/launch/setting_lines.cpp
  src/launch/settings_snapshot.cpp
  src/launch/graphics_profile.cpp
)
# The launch gate and the launcher session token.
list(APPEND OV_CORE_SOURCES
  src/launch/launch_gate.cpp
  src/launch/session_token.cpp
)
# The launch request records.
list(APPEND OV_CORE_SOURCES
  src/launch/launch_request.cpp
)
# The game session lock, the game watcher, the exit analysis, stop and is-running.
list(APPEND OV_CORE_SOURCES
  src/launch/game_session.cpp
  src/launch/game_exit.cpp
  src/launch/game_watcher.cpp
  src/launch/game_control.cpp
)
# The launch command's steps, the orchestrator and the start of the game.
list(APPEND OV_CORE_SOURCES
  src/launch/launch_command.cpp
  src/launch/orchestrator.cpp
  src/launch/game_start.cpp
)
