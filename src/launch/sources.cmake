# The game launch: libraries and natives, placeholders, JVM arguments, heap sizes and the collector probe.
list(APPEND OV_CORE_SOURCES
  src/launch/library_resolver.cpp
  src/launch/placeholders.cpp
  src/launch/module_path.cpp
  src/launch/jvm_args.cpp
  src/launch/heap_sizes.cpp
  src/launch/collector_probe.cpp
)
# The jar re-check of a launch and the masking of logged command lines.
list(APPEND OV_CORE_SOURCES
  src/launch/jar_integrity.cpp
  src/launch/command_line_redaction.cpp
)
# The mod set of a performance profile.
list(APPEND OV_CORE_SOURCES
  src/launch/performance_profile.cpp
)
