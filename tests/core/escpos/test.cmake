# QR codes drawn on the page are read back with zbar.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELMO_ZBAR REQUIRED IMPORTED_TARGET zbar)
target_link_libraries(${target} PRIVATE PkgConfig::ZELMO_ZBAR)
