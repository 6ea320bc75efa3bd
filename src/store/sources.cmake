# The local key/value store and the token vault.
list(APPEND OV_CORE_SOURCES
  src/store/local_store.cpp
  src/store/device_key.cpp
  src/store/token_vault.cpp
  src/store/token_status.cpp
  src/store/openssl_calls.cpp
)
