# Support and presence: redaction of texts that leave the machine, the machine descriptions.
list(APPEND OV_CORE_SOURCES
  src/support/redaction.cpp
  src/support/system_info.cpp
)
