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
  src/platform/text/base64.cpp
  src/platform/text/replace.cpp
  src/platform/text/controls.cpp
  # fs
  src/platform/fs/dirs.cpp
  src/platform/fs/paths.cpp
  src/platform/fs/read_file.cpp
  # time
  src/platform/time/format.cpp
  src/platform/time/rfc2822.cpp
  # json
  src/platform/json/json_util.cpp
  src/platform/json/unique_keys.cpp
  # http
  src/platform/http/url.cpp
  src/platform/http/status.cpp
  src/platform/http/client.cpp
  src/platform/http/clients.cpp
  src/platform/http/trusted_hosts.cpp
  src/platform/http/test_routing.cpp
  # archive
  src/platform/archive/reader.cpp
  src/platform/archive/gzip.cpp
  src/platform/archive/tar.cpp
)
# child processes and host facts
list(APPEND OV_CORE_SOURCES
  src/platform/process/spawn.cpp
  src/platform/sysinfo/disk_space.cpp
  src/platform/sysinfo/process_info.cpp
  src/platform/sysinfo/memory.cpp
  src/platform/sysinfo/os_release.cpp
  src/platform/sysinfo/platform_info.cpp
  src/platform/sysinfo/machine.cpp
)
# the local Discord client's IPC socket
list(APPEND OV_CORE_SOURCES
  src/platform/discord_ipc/ipc_client.cpp
)
# JSON: lexer, value model, writers and the record reader
list(APPEND OV_CORE_SOURCES
  src/platform/json/lexer.cpp
  src/platform/json/value.cpp
  src/platform/json/parse.cpp
  src/platform/json/write.cpp
  src/platform/json/record_reader.cpp
  src/platform/json/from_nlohmann.cpp
)
