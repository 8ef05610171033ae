# The raster engine: FreeType for glyphs, qrcodegen for QR codes and, unless the build leaves
# them out, the Noto Sans CJK collection embedded as the fallback faces.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELMO_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(ZELMO_QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
target_link_libraries(zelmo_core PUBLIC PkgConfig::ZELMO_FREETYPE PkgConfig::ZELMO_QRCODEGEN)

if(ZELMO_EMBED_CJK_FONTS)
  set(ZELMO_CJK_FONT_FILE "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
    CACHE FILEPATH "Noto Sans CJK collection with the SC and KR faces")
  if(NOT EXISTS "${ZELMO_CJK_FONT_FILE}")
    message(FATAL_ERROR "ZELMO_CJK_FONT_FILE ${ZELMO_CJK_FONT_FILE} is missing: install "
      "fonts-noto-cjk (tools/setup) or configure with -DZELMO_EMBED_CJK_FONTS=OFF")
  endif()
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/escpos/bundled_fonts.cpp PROPERTIES
    COMPILE_DEFINITIONS "ZELMO_CJK_FONT_FILE=\"${ZELMO_CJK_FONT_FILE}\""
    OBJECT_DEPENDS "${ZELMO_CJK_FONT_FILE}")
endif()
