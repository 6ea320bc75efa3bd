# The modpack manifest model, its canonical form and signature, the platform's file selection, the
# verification gate, the anti-replay floor, the signed-manifest cache and the bootstrap manifest.
list(APPEND OV_CORE_SOURCES
  src/trust/manifest.cpp
  src/trust/signature.cpp
  src/trust/platform_files.cpp
  src/trust/manifest_verify.cpp
  src/trust/modpack_floor.cpp
  src/trust/manifest_cache.cpp
  src/trust/bootstrap.cpp
)
