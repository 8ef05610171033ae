# The fake network printer of the test support answers the scan.
if(TARGET zelmo_test_support)
  target_link_libraries(bench_network_scan PRIVATE zelmo_test_support)
endif()
