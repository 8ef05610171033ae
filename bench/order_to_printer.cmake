# The fake back end and the fake network printers of the test support are the far ends.
if(TARGET zelmo_test_support)
  target_link_libraries(bench_order_to_printer PRIVATE zelmo_test_support)
endif()
