# Support and presence: redaction of texts that leave the machine, the machine descriptions, the support
# report with its modpack state and archive.
list(APPEND OV_CORE_SOURCES
  src/support/modpack_state.cpp
  src/support/redaction.cpp
  src/support/redaction_forms.cpp
  src/support/report.cpp
  src/support/report_archive.cpp
  src/support/report_collect.cpp
  src/support/report_names.cpp
  src/support/report_source.cpp
  src/support/system_summary.cpp
  src/support/upload.cpp
  src/support/system_info.cpp
)
# the presence requests
list(APPEND OV_CORE_SOURCES
  src/support/discord_presence.cpp
)
