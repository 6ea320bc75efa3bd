# Path confinement, atomic settings writes and file hashing.
list(APPEND OV_CORE_SOURCES
  src/files/path_confinement.cpp
  src/files/settings_file.cpp
  src/files/file_hash.cpp
)
