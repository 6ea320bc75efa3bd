# The command layer.
list(APPEND OV_CORE_SOURCES
  # settings files and hashing
  src/commands/settings_file.cpp
  src/commands/file_hash.cpp
)
