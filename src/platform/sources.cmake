# Our own small layers over the libraries and the host. Keep each folder's block together.
list(APPEND OV_CORE_SOURCES
  src/platform/os_error.cpp
  # runtime
  src/platform/runtime/worker_pool.cpp
  src/platform/runtime/clock.cpp
  # log
  src/platform/log/log.cpp
  # text
  src/platform/text/utf8.cpp
  src/platform/text/trim.cpp
  src/platform/text/hex.cpp
  # fs
  src/platform/fs/dirs.cpp
  src/platform/fs/paths.cpp
  src/platform/fs/read_file.cpp
  # time
  src/platform/time/format.cpp
  # json
  src/platform/json/json_util.cpp
)
