# The program itself runs under test.
add_dependencies(${target} zelmo-pos)
target_compile_definitions(${target} PRIVATE ZELMO_POS_PROGRAM="$<TARGET_FILE:zelmo-pos>")
