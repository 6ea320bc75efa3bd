# The version chains of the game and its mod loaders.
list(APPEND OV_CORE_SOURCES
  src/launch/mod_loader/version_chain.cpp
  src/launch/mod_loader/mod_loader.cpp
  src/launch/mod_loader/vanilla.cpp
  src/launch/mod_loader/forge.cpp
)
