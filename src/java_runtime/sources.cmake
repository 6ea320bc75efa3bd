# Java runtimes: the probe and its cache, path rules, detection.
list(APPEND OV_CORE_SOURCES
  src/java_runtime/probe_output.cpp
  src/java_runtime/probe_cache.cpp
  src/java_runtime/probe.cpp
  src/java_runtime/java_paths.cpp
  src/java_runtime/detection.cpp
)
# the managed Java 21: archive readers, download and check, promotion, the vendor chain and the install
list(APPEND OV_CORE_SOURCES
  src/java_runtime/archive_extract.cpp
  src/java_runtime/download_progress.cpp
  src/java_runtime/archive_download.cpp
  src/java_runtime/promotion.cpp
  src/java_runtime/vendor_settings.cpp
  src/java_runtime/provider_chain.cpp
  src/java_runtime/install_command.cpp
)
