# Support: redaction of texts that leave the machine.
list(APPEND OV_CORE_SOURCES
  src/support/redaction.cpp
)
