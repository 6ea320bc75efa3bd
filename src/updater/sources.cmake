# The self-update: versions and floor, the descriptor and its signature, the update check.
list(APPEND OV_CORE_SOURCES
  src/updater/versions.cpp
  src/updater/version_floor.cpp
  src/updater/descriptor.cpp
  src/updater/signature.cpp
  src/updater/check.cpp
)
