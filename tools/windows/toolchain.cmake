# Cross build for the till's Windows: MinGW-w64 with the posix thread model (std::thread and
# std::mutex from winpthreads), the C and C++ runtimes linked in statically so a test program
# runs from any folder without the compiler's DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(zelmo_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${zelmo_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zelmo_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${zelmo_mingw}-windres)
set(CMAKE_AR ${zelmo_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${zelmo_mingw}-ranlib CACHE FILEPATH "")
# The prefixes of the libraries built for Windows are roots too, so find_package finds them.
set(CMAKE_FIND_ROOT_PATH /usr/${zelmo_mingw} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Libraries and headers come only from the MinGW sysroot and the prefixes the build names
# (CMAKE_PREFIX_PATH is searched as given): never from the Linux system's folders.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The wide Win32 API throughout, as the code calls the W functions.
set(CMAKE_C_FLAGS_INIT "-DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
