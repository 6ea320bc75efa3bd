# The local key/value store and the token vault.
list(APPEND OV_CORE_SOURCES
  src/store/local_store.cpp
  src/store/device_key.cpp
)
