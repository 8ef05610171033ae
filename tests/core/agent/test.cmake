# The agent tests stand on the print service tests' rig: stations on fake printers, quick
# settings, the log capture.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/service/service_rig.cpp)
