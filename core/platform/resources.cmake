# The OS print queue: the Win32 spooler on Windows, the CUPS scheduler elsewhere.
if(WIN32)
  target_link_libraries(zelmo_core PRIVATE winspool)
else()
  find_package(Cups REQUIRED)
  target_link_libraries(zelmo_core PRIVATE Cups::Cups)
endif()
