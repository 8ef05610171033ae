target_compile_definitions(${target} PRIVATE ZELMO_PANEL_FILES="${ZELMO_PANEL_FILES}")
