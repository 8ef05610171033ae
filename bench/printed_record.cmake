# The test support's temporary folder.
if(TARGET zelmo_test_support)
  target_link_libraries(bench_printed_record PRIVATE zelmo_test_support)
endif()
