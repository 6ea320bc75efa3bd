# The download engine and the records and path helpers it shares.
list(APPEND OV_CORE_SOURCES
  # records and path helpers
  src/transfer/beneath.cpp
  src/transfer/path_texts.cpp
  src/transfer/paths.cpp
)
# the compressed bundle
list(APPEND OV_CORE_SOURCES
  src/transfer/percent_encode.cpp
  src/transfer/bundle.cpp
)
# per-file and chunked downloads, and the engine over the whole plan
list(APPEND OV_CORE_SOURCES
  src/transfer/download_file.cpp
  src/transfer/engine.cpp
)
# apply transactions and parallel hashing
list(APPEND OV_CORE_SOURCES
  src/transfer/transaction.cpp
  src/transfer/hash_parallel.cpp
)
