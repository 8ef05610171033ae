# The program itself runs, with the test support's fake back end and printer as its peers.
if(TARGET zelmo_test_support AND TARGET zelmo-pos)
  target_link_libraries(bench_panel_idle PRIVATE zelmo_test_support)
  add_dependencies(bench_panel_idle zelmo-pos)
  target_compile_definitions(bench_panel_idle PRIVATE ZELMO_POS_PROGRAM="$<TARGET_FILE:zelmo-pos>")
endif()
