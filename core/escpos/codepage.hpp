#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/options.hpp"

namespace zelmo {

// The printer byte of a character in a code page, or none when the page cannot print it.
// Control characters (U+0000 to U+001F and U+007F) are unmappable everywhere: text from orders
// and web pages must never turn into printer commands. Builders append their own control
// bytes straight to the buffer.
std::optional<std::uint8_t> codepage_byte(Codepage codepage, char32_t cp);

struct EncodedText {
  std::string bytes;                  // one byte per character, "?" for the unmappable ones
  std::vector<char32_t> unsupported;  // the characters that became "?", once each, in order
};

EncodedText encode_codepage(std::string_view text, Codepage codepage);

// ESC @ then ESC t n: the start of every text job.
std::string text_job_prefix(std::uint8_t selection);

// The buffer a text ticket is written into. `width` is the characters per line of the paper
// in the normal font (32 or 48); only rules read it.
struct CodepageText {
  std::string bytes;
  std::size_t width = 48;
  Codepage codepage = Codepage::mongolian;

  // The text in the buffer's code page.
  void push_text(std::string_view text);
  // ESC E 1, the text, ESC E 0, LF.
  void push_bold_line(std::string_view text);
  // A run of the character across the line in the narrow font B (width × 4 / 3 of them, which
  // is what fits), then back to font A and CR LF.
  void push_rule(char32_t character);
};

}  // namespace zelmo
