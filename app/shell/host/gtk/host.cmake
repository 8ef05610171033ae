# The GTK 3 and WebKitGTK 4.1 desktop host, with the notification-area icon through
# libayatana-appindicator3.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELMO_GTK REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 gio-2.0)

file(GLOB ZELMO_SHELL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(zelmo_shell_gtk STATIC ${ZELMO_SHELL_GTK_SOURCES})
target_link_libraries(zelmo_shell_gtk PUBLIC zelmo_shell PkgConfig::ZELMO_GTK)
