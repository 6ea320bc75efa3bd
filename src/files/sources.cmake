# Path confinement, atomic settings writes, file hashing, and folders on the desktop.
list(APPEND OV_CORE_SOURCES
  src/files/path_confinement.cpp
  src/files/settings_file.cpp
  src/files/file_hash.cpp
  src/files/desktop_folders.cpp
)
