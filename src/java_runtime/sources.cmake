# Java runtimes: the probe and its cache, path rules, detection.
list(APPEND OV_CORE_SOURCES
  src/java_runtime/probe_output.cpp
  src/java_runtime/probe_cache.cpp
  src/java_runtime/probe.cpp
  src/java_runtime/java_paths.cpp
  src/java_runtime/detection.cpp
)
