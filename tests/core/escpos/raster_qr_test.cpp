#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/escpos/raster.hpp"
#include "tests/support/escpos_raster.hpp"
#include "tests/support/qr_scan.hpp"

namespace zelmo {
namespace {

std::vector<std::string> scan(const RasterCanvas& canvas) {
  return test::scan_qr_codes(test::image_of(canvas));
}

bool row_white(const RasterCanvas& canvas, std::size_t row) {
  for (unsigned x = 0; x < canvas.width(); ++x) {
    if (canvas.dot(row, x)) {
      return false;
    }
  }
  return true;
}

TEST(DrawQr, DrawsCodesThatScanBack) {
  const std::string texts[] = {
      "0123456789012345",                                  // numeric
      "HELLO WORLD",                                       // alphanumeric
      "https://pos.zelmo.test/receipt?id=8f3a-22&v=1",     // bytes
      "Захиалга №42 — 中文 한국어",                        // UTF-8
      "ДДТД:1234567890123456789012345678901234567890:55",  // a VAT-style payload
      std::string("nul\0inside", 10),
  };
  for (const std::string& text : texts) {
    for (unsigned module : {3u, 5u}) {
      RasterCanvas canvas(576);
      canvas.ensure_rows(10);
      auto size = draw_qr(canvas, text, module);
      ASSERT_TRUE(size.has_value()) << size.error();
      EXPECT_EQ(canvas.rows(), 10 + *size);
      EXPECT_EQ(*size % module, 0u);
      EXPECT_EQ(scan(canvas), std::vector<std::string>{text}) << text << " at " << module;
    }
  }
}

TEST(DrawQr, QuietZoneLevelMAndPlacement) {
  // "HELLO WORLD" fits version 1 (21 modules) at M; at module 5 that is 5 × (21 + 8) = 145.
  for (std::optional<unsigned> x : {std::optional<unsigned>{}, std::optional<unsigned>{8}}) {
    RasterCanvas canvas(384);
    canvas.ensure_rows(3);
    auto size = draw_qr(canvas, "HELLO WORLD", 5, x);
    ASSERT_TRUE(size.has_value()) << size.error();
    ASSERT_EQ(*size, 145u);
    const unsigned left = x ? *x : (384 - 145) / 2;
    const std::size_t top = 3;
    // Four white modules above and below...
    for (std::size_t r = top; r < top + 20; ++r) {
      EXPECT_TRUE(row_white(canvas, r)) << r;
    }
    for (std::size_t r = top + 145 - 20; r < top + 145; ++r) {
      EXPECT_TRUE(row_white(canvas, r)) << r;
    }
    // ...and the finder pattern's corner module starts exactly four modules in from the left.
    for (std::size_t r = top + 20; r < top + 25; ++r) {
      for (unsigned c = 0; c < 384; ++c) {
        const bool inside = c >= left + 20 && c < left + 125;
        if (!inside) {
          EXPECT_FALSE(canvas.dot(r, c)) << r << "," << c;
        }
      }
      EXPECT_TRUE(canvas.dot(r, left + 20));
      EXPECT_TRUE(canvas.dot(r, left + 24));
    }
    // Format information beside the top-left finder: the top two bits, modules (row 8,
    // column 0) and (row 8, column 1), read dark, light for level M after the format mask. A
    // boosted level (Q would fit this text) reads light, dark.
    auto module_dark = [&](unsigned row, unsigned col) {
      return canvas.dot(top + 20 + row * 5 + 2, left + 20 + col * 5 + 2);
    };
    EXPECT_TRUE(module_dark(8, 0));
    EXPECT_FALSE(module_dark(8, 1));
    EXPECT_EQ(scan(canvas), std::vector<std::string>{"HELLO WORLD"});
  }
}

TEST(DrawQr, ClipsAtTheRightEdgeWhenPlacedThere) {
  // Placed so its quiet zone ends past the page: dark modules past the width are dropped.
  RasterCanvas canvas(160);
  auto size = draw_qr(canvas, "HELLO WORLD", 5, 100);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 145u);
  EXPECT_EQ(canvas.rows(), 145u);
  // Nothing spills into the next row's left side, and the visible part is there.
  bool any = false;
  for (std::size_t r = 0; r < canvas.rows(); ++r) {
    for (unsigned c = 0; c < 120; ++c) {
      EXPECT_FALSE(canvas.dot(r, c)) << r << "," << c;
    }
    any = any || canvas.dot(r, 159);
  }
  EXPECT_TRUE(any);
}

TEST(DrawQr, RefusesWhatCannotBePrinted) {
  RasterCanvas canvas(384);
  auto empty = draw_qr(canvas, "", 5);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "no data to encode");

  auto wide = draw_qr(canvas, "HELLO WORLD", 14);
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error(),
            "QR needs 406 dots at 14x (including quiet zone) but the paper is 384 wide");

  // Level M holds at most 2331 bytes.
  auto huge = draw_qr(canvas, std::string(2400, 'x'), 1);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().rfind("cannot encode QR: ", 0), 0u) << huge.error();
  EXPECT_GT(huge.error().size(), std::string("cannot encode QR: ").size());
  EXPECT_EQ(canvas.rows(), 0u);

  // 13 × 29 = 377 fits.
  EXPECT_EQ(draw_qr(canvas, "HELLO WORLD", 13), 377u);
}

}  // namespace
}  // namespace zelmo
