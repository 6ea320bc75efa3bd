# The self-update: versions and floor, the descriptor and its signature, the update check, the download
# guards, the package download, the launcher backups, installing by package kind and the install command.
list(APPEND OV_CORE_SOURCES
  src/updater/versions.cpp
  src/updater/version_floor.cpp
  src/updater/descriptor.cpp
  src/updater/signature.cpp
  src/updater/check.cpp
  src/updater/download_guards.cpp
  src/updater/package_download.cpp
  src/updater/backup.cpp
  src/updater/package_install.cpp
  src/updater/install_update.cpp
)
# the install kind and marker, and the tray probe
list(APPEND OV_CORE_SOURCES
  src/updater/install.cpp
  src/updater/linux_install.cpp
)
