# The fake network printers of the test support are the far ends.
if(TARGET zelmo_test_support)
  target_link_libraries(bench_service_burst PRIVATE zelmo_test_support)
endif()
