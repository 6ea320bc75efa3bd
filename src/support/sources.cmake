# Support and presence: the machine descriptions.
list(APPEND OV_CORE_SOURCES
  src/support/system_info.cpp
)
