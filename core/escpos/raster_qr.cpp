/*
 * Draws text or bytes as a QR code at the bottom of a canvas. encode_qr builds the module grid and
 * turns the library's exceptions into error text; draw_qr then checks the width, adds rows to the
 * page and paints each dark module as a square of dots. All its failures return before the canvas
 * grows.
 */
#include <qrcodegen.hpp>
#include <vector>

#include "core/escpos/raster.hpp"

namespace zelmo {

namespace {

constexpr unsigned kQuietModules = 4;

Result<qrcodegen::QrCode, std::string> encode_qr(std::string_view data) {
  try {
    // The text segmenter reads a C string; data holding a NUL byte goes in whole as bytes.
    std::vector<qrcodegen::QrSegment> segments;
    if (data.find('\0') == std::string_view::npos) {
      segments = qrcodegen::QrSegment::makeSegments(std::string(data).c_str());
    } else {
      segments.push_back(
          qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(data.begin(), data.end())));
    }
    // Level M exactly: scanners at the till are tuned to what M looks like, so no boost.
    return qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1,
                                             false);
  } catch (const std::exception& e) {
    // The library throws when the data does not fit the largest version, 40, at level M.
    return fail(std::string(e.what()));
  }
}

}  // namespace

Result<unsigned, std::string> draw_qr(RasterCanvas& canvas, std::string_view data, unsigned module,
                                      std::optional<unsigned> x) {
  if (data.empty()) {
    return fail(std::string("no data to encode"));
  }
  auto qr = encode_qr(data);
  if (!qr) {
    return fail("cannot encode QR: " + qr.error());
  }
  const auto n = static_cast<unsigned long long>(qr->getSize());
  // A 25-module code at 6 dots per module takes 6 * (25 + 8) = 198 dots. n is 64-bit, so a large
  // module cannot wrap the product.
  const unsigned long long size = module * (n + 2 * kQuietModules);
  if (size > canvas.width()) {
    return fail("QR needs " + std::to_string(size) + " dots at " + std::to_string(module) +
                "x (including quiet zone) but the paper is " + std::to_string(canvas.width()) +
                " wide");
  }
  const auto s = static_cast<unsigned>(size);
  const std::size_t top = canvas.rows();
  canvas.ensure_rows(top + s);
  // A given x is not checked against the page; dots past the right edge are dropped in the loop
  // below.
  const unsigned left = x ? *x : (canvas.width() - s) / 2;
  const unsigned width = canvas.width();
  for (unsigned r = 0; r < n; ++r) {
    for (unsigned c = 0; c < n; ++c) {
      if (!qr->getModule(static_cast<int>(c), static_cast<int>(r))) {
        continue;
      }
      const std::size_t row0 = top + (kQuietModules + r) * std::size_t{module};
      const unsigned long long col0 =
          left + (kQuietModules + c) * static_cast<unsigned long long>(module);
      for (unsigned dy = 0; dy < module; ++dy) {
        for (unsigned dx = 0; dx < module; ++dx) {
          const unsigned long long col = col0 + dx;
          if (col < width) {
            canvas.set_dot(row0 + dy, static_cast<unsigned>(col));
          }
        }
      }
    }
  }
  return s;
}

}  // namespace zelmo
