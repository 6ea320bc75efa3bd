# The version chains of the game and its mod loaders.
list(APPEND OV_CORE_SOURCES
  src/mod_loader/version_chain.cpp
  src/mod_loader/mod_loader.cpp
  src/mod_loader/vanilla.cpp
  src/mod_loader/forge.cpp
)
