# The shell's single instance on its own, for the Windows build: the launch message, the named
# mutex and the hidden window, which need nothing of the shell but the host's types. The rest
# of the shell waits for its Windows host; on Linux these sources are part of zelmo_shell.
add_library(zelmo_single_instance STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../launch_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_windows.cpp)
target_include_directories(zelmo_single_instance PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zelmo_single_instance PUBLIC zelmo_core user32)
