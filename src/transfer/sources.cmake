# The download engine and the records and path helpers it shares.
list(APPEND OV_CORE_SOURCES
  # records and path helpers
  src/transfer/path_texts.cpp
  src/transfer/paths.cpp
)
