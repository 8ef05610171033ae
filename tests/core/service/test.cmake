# The kill-and-restart test runs the print service in a child process of its own; its source
# sits in crash_child/ and is not part of the test program.
get_target_property(_service_test_sources ${target} SOURCES)
list(FILTER _service_test_sources EXCLUDE REGEX "/crash_child/")
set_property(TARGET ${target} PROPERTY SOURCES ${_service_test_sources})
add_executable(service_crash_child ${CMAKE_CURRENT_LIST_DIR}/crash_child/main.cpp)
target_link_libraries(service_crash_child PRIVATE zelmo_core)
add_dependencies(${target} service_crash_child)
target_compile_definitions(${target}
  PRIVATE ZELMO_SERVICE_CHILD="$<TARGET_FILE:service_crash_child>")
