#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/config/options.hpp"

namespace zelmo {
class RasterCanvas;
}

namespace zelmo::test {

// A picture as text: one string per row, '#' for a black dot and '.' for a white one, so
// failures print readably and pictures compare with ==.
struct DotImage {
  unsigned width = 0;
  std::vector<std::string> rows;
  bool operator==(const DotImage&) const = default;
};

DotImage image_of(const RasterCanvas& canvas);

// Reads back a page encoded as GS v 0 bands (1D 76 30 00, xL xH, yL yH, data) of the given dot
// width. Every header is checked against the framing the encoder promises: normal mode, the
// row byte count of the width, bands of 24 rows with only the last one shorter, and no bits
// set past the width. Anything else is an error naming the byte offset.
Result<DotImage, std::string> decode_gs_v0(std::string_view bytes, unsigned width);

// Reads back a page encoded as blocks of ESC 3 24, then per band ESC * 33 nL nH, three bytes
// per column and LF, then ESC 2. The band count gives the height in whole bands; rows past
// `rows` must be white and are dropped.
Result<DotImage, std::string> decode_esc_star(std::string_view bytes, unsigned width,
                                              std::size_t rows);

// One printed line of a text job read back through its code page: the characters as UTF-8,
// and how many dots of the paper they take in the fonts and widths they were printed in
// (font A 12 dots a character, font B 9, both doubled in double width).
struct PrintedLine {
  std::string text;
  unsigned dots = 0;
  bool bold = false;
  bool centred = false;
};

// Reads back a text job as the printer would print it: the commands the text builders write
// (ESC @, ESC t n, ESC a n, ESC E n, ESC ! n, GS ! n, LF, CR and the cut GS V A 0) change how
// the following characters print; bytes from 0x20 up are characters of `codepage`. Any other
// command is an error naming its offset, and so is text left after the last line feed.
Result<std::vector<PrintedLine>, std::string> decode_text_job(std::string_view bytes,
                                                              Codepage codepage);

// Hex of bytes, "1b 40 0a", for readable failures.
std::string hex(std::string_view bytes);

}  // namespace zelmo::test
