# The agent tests stand on the print service tests' rig: stations on fake printers, quick
# settings, the log capture.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/service/service_rig.cpp)
# The kill test runs the real agent in a child process of its own; its source sits in
# crash_child/ and is not part of the test program.
get_target_property(_agent_test_sources ${target} SOURCES)
list(FILTER _agent_test_sources EXCLUDE REGEX "/crash_child/")
set_property(TARGET ${target} PROPERTY SOURCES ${_agent_test_sources})
add_executable(agent_crash_child ${CMAKE_CURRENT_LIST_DIR}/crash_child/main.cpp)
target_link_libraries(agent_crash_child PRIVATE zelmo_core)
target_include_directories(agent_crash_child PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(${target} agent_crash_child)
target_compile_definitions(${target}
  PRIVATE ZELMO_AGENT_CHILD="$<TARGET_FILE:agent_crash_child>")
