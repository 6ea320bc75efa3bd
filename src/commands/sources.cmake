# The command layer.
list(APPEND OV_CORE_SOURCES
)
