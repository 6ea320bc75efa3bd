# The modpack sync.
list(APPEND OV_CORE_SOURCES
  # the local install record and the local install check
  src/sync/local_install_manifest.cpp
  src/sync/local_install_check.cpp
)
# the manifest delta and the download plan
list(APPEND OV_CORE_SOURCES
  src/sync/manifest_delta.cpp
  src/sync/download_plan.cpp
)
# the staging area and the disk check
list(APPEND OV_CORE_SOURCES
  src/sync/staging.cpp
)
# the progress events, the download addresses, the relay of the engine's messages and the hand-off to the engine
list(APPEND OV_CORE_SOURCES
  src/sync/sync_progress.cpp
  src/sync/transfer_relay.cpp
  src/sync/download_handoff.cpp
)
# the quarantine of unlisted mods and the cleanup after a sync
list(APPEND OV_CORE_SOURCES
  src/sync/quarantine.cpp
  src/sync/obsolete_cleanup.cpp
)
# the sync request and run
list(APPEND OV_CORE_SOURCES
  src/sync/sync_request.cpp
  src/sync/sync_run.cpp
)
# the verification, the installed version and the install path
list(APPEND OV_CORE_SOURCES
  src/sync/verify_command.cpp
  src/sync/install_path.cpp
)
# the player-owned paths; the performance profiles' mod set and reject folders, which the launch applies too
list(APPEND OV_CORE_SOURCES
  src/sync/player_paths.cpp
  src/sync/mod_set.cpp
)
