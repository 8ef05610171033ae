# The core's suites built for Windows and run under Wine (tools/windows/build, tools/test).
# What cannot build or run there is listed with its reason; the build writes the list to
# skipped.txt beside the tests, and the run prints it, so nothing is left out unseen.
find_package(GTest REQUIRED CONFIG)
include(GoogleTest)

set(ZELMO_WINDOWS_SKIPPED "")
# zelmo_windows_skip(<path from tests/> <reason>)
macro(zelmo_windows_skip path reason)
  list(APPEND ZELMO_WINDOWS_SKIP_PATHS ${CMAKE_CURRENT_SOURCE_DIR}/${path})
  string(APPEND ZELMO_WINDOWS_SKIPPED "${path}: ${reason}\n")
endmacro()

zelmo_windows_skip(support/xvfb.cpp "an X server for the desktop host tests, Linux only")
zelmo_windows_skip(support/page_server.cpp "serves pages to the Linux desktop host's web views")
zelmo_windows_skip(support/private_cupsd.cpp "starts cupsd, a Linux program (the Windows spooler \
test reaches the private cupsd through Wine's winspool instead)")
zelmo_windows_skip(core/escpos/raster_qr_test.cpp "reads the QR codes back with zbar")
zelmo_windows_skip(core/platform/cups_spooler_test.cpp "the CUPS spooler is the Linux one")
zelmo_windows_skip(core/http/curl_test.cpp "drives the interface with curl, a Linux program here \
that a Windows process cannot start")
zelmo_windows_skip(core/queue/crash_test.cpp "kills writer processes at random moments through \
fork and SIGKILL")
zelmo_windows_skip(core/service/durability_test.cpp "kills the service's child process at random \
moments through posix_spawn and SIGKILL")
zelmo_windows_skip(core/agent/kill_test.cpp "kills the agent's child process at random moments \
through posix_spawn and SIGKILL")
zelmo_windows_skip(support/child_process.cpp "starts and kills child processes through \
posix_spawn and SIGKILL, for the kill tests above")
zelmo_windows_skip(core/service/disk_fault_test.cpp "mounts a small tmpfs and read-only bind \
mounts, which need Linux and root")
zelmo_windows_skip(core/agent/descriptors_test.cpp "lists /proc/self/fd of a child; on Windows \
the sockets are made not inheritable by the flag the socket call takes")

file(GLOB_RECURSE ZELMO_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
list(REMOVE_ITEM ZELMO_TEST_SUPPORT ${ZELMO_WINDOWS_SKIP_PATHS})
add_library(zelmo_test_support STATIC ${ZELMO_TEST_SUPPORT})
target_link_libraries(zelmo_test_support PUBLIC zelmo_core GTest::gtest GTest::gmock)
target_include_directories(zelmo_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(zelmo_test_support PUBLIC ZELMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# One test program per core folder, as on Linux; each case its own ctest entry, found when
# ctest runs (through the Wine emulator), so the build itself needs no Wine.
file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/core/*)
foreach(dir ${dirs})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  get_filename_component(name ${dir} NAME)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(REMOVE_ITEM srcs ${ZELMO_WINDOWS_SKIP_PATHS})
  if(NOT srcs)
    continue()
  endif()
  set(target test_core_${name})
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE zelmo_test_support GTest::gtest_main)
  if(EXISTS ${dir}/test.cmake)
    include(${dir}/test.cmake)
  endif()
  gtest_discover_tests(${target} PROPERTIES LABELS core DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST)
endforeach()

# Of the shell's suites only the single instance's: the rest of the shell is built on Linux
# only, where its desktop host is.
string(APPEND ZELMO_WINDOWS_SKIPPED "app/ but app/single_instance, browser/, panel/: the shell \
is not built for Windows, whose desktop host (on WebView2) is not written\n")
file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/single_instance/*.cpp)
add_executable(test_app_single_instance ${srcs})
target_link_libraries(test_app_single_instance PRIVATE zelmo_single_instance zelmo_test_support
  GTest::gtest_main)
gtest_discover_tests(test_app_single_instance PROPERTIES LABELS app DISCOVERY_TIMEOUT 60
  DISCOVERY_MODE PRE_TEST)

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/skipped.txt "${ZELMO_WINDOWS_SKIPPED}")
