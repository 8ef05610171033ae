#include "core/escpos/bundled_fonts.hpp"

// The build defines ZELMO_CJK_FONT_FILE to the collection's path when the fonts are embedded.
// The assembler copies the file into read-only data, so it costs no compile time and is never
// copied at run time.
#ifdef ZELMO_CJK_FONT_FILE

__asm__(
    ".pushsection .rodata.zelmo_cjk_font, \"a\", @progbits\n"
    ".balign 16\n"
    ".global zelmo_cjk_font_begin\n"
    "zelmo_cjk_font_begin:\n"
    ".incbin \"" ZELMO_CJK_FONT_FILE
    "\"\n"
    ".global zelmo_cjk_font_end\n"
    "zelmo_cjk_font_end:\n"
    ".popsection\n");

extern "C" const std::uint8_t zelmo_cjk_font_begin[];
extern "C" const std::uint8_t zelmo_cjk_font_end[];

std::span<const std::uint8_t> zelmo::bundled_cjk_collection() {
  return {zelmo_cjk_font_begin, zelmo_cjk_font_end};
}

#else

std::span<const std::uint8_t> zelmo::bundled_cjk_collection() {
  return {};
}

#endif
