#pragma once

#include <string>
#include <vector>

#include "tests/support/escpos_raster.hpp"

namespace zelmo::test {

// Every QR code zbar finds in the picture, black dots as black pixels, with the raw bytes of
// each (no guessed text encoding).
std::vector<std::string> scan_qr_codes(const DotImage& image);

}  // namespace zelmo::test
