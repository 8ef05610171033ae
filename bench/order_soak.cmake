# The fake network printer of the test support is the far end.
if(TARGET zelmo_test_support)
  target_link_libraries(bench_order_soak PRIVATE zelmo_test_support)
endif()
