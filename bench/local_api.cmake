# The fake network printer of the test support takes the raw prints.
if(TARGET zelmo_test_support)
  target_link_libraries(bench_local_api PRIVATE zelmo_test_support)
endif()
