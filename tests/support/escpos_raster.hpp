#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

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

// Hex of bytes, "1b 40 0a", for readable failures.
std::string hex(std::string_view bytes);

}  // namespace zelmo::test
