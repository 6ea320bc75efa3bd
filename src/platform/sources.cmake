# Our own small layers over the libraries and the host. Keep each folder's block together.
list(APPEND OV_CORE_SOURCES
  src/platform/os_error.cpp
  # runtime
  # log
  # text
  # fs
  # time
  # json
)
