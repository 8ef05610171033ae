/*
 * Paints the dot picture into an 8-bit gray image and has zbar look for QR codes alone in it. On
 * Windows the result is always empty.
 */
#include "tests/support/qr_scan.hpp"

#if !defined(_WIN32)
#include <zbar.h>
#endif

namespace zelmo::test {

#if defined(_WIN32)
// zbar is not built for Windows: the cases that read codes back skip themselves there before
// they get here.
std::vector<std::string> scan_qr_codes(const DotImage&) {
  return {};
}
#else

std::vector<std::string> scan_qr_codes(const DotImage& picture) {
  using namespace zbar;
  const unsigned w = picture.width;
  const auto h = static_cast<unsigned>(picture.rows.size());
  // One byte per dot, white until a '#' blackens it; with w = 100, row 2 and x = 5 land at index
  // 205. Each row must hold at least w characters.
  std::vector<unsigned char> gray(std::size_t{w} * h, 255);
  for (unsigned r = 0; r < h; ++r) {
    for (unsigned x = 0; x < w; ++x) {
      if (picture.rows[r][x] == '#') {
        gray[std::size_t{r} * w + x] = 0;
      }
    }
  }
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // ZBAR_NONE addresses every symbology, so this must come before QR is enabled, or it would
  // switch QR off again.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, w, h);
  // With no cleanup handler the pixels stay owned by gray, which must outlive the image.
  zbar_image_set_data(image, gray.data(), gray.size(), nullptr);
  std::vector<std::string> found;
  if (zbar_scan_image(scanner, image) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s != nullptr;
         s = zbar_symbol_next(s)) {
      // The explicit length keeps zero bytes inside a code's data.
      found.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    }
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return found;
}

#endif

}  // namespace zelmo::test
