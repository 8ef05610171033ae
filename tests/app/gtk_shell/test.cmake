target_link_libraries(${target} PRIVATE zelmo_shell_gtk)
