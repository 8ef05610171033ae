#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/base/base64.hpp"
#include "core/escpos/raster.hpp"
#include "tests/support/escpos_raster.hpp"

namespace zelmo {
namespace {

using test::decode_esc_star;
using test::decode_gs_v0;
using test::hex;
using test::image_of;

// A page of noise that differs in every row and column, so a transposed, shifted or dropped
// bit shows.
RasterCanvas noise_page(unsigned width, std::size_t rows) {
  RasterCanvas canvas(width);
  canvas.ensure_rows(rows);
  std::uint32_t state = 0x9E3779B9u ^ width;
  for (std::size_t r = 0; r < rows; ++r) {
    for (unsigned x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      if (state >> 31) {
        canvas.set_dot(r, x);
      }
    }
  }
  return canvas;
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) {
    out.push_back(static_cast<char>(v));
  }
  return out;
}

TEST(RasterEncode, BothCommandsRoundTripEveryWidthAndHeight) {
  for (unsigned width : {1u, 7u, 8u, 9u, 344u, 576u}) {
    for (std::size_t rows : {std::size_t{1}, std::size_t{24}, std::size_t{25}, std::size_t{8000},
                             std::size_t{16001}}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", rows " + std::to_string(rows));
      const RasterCanvas canvas = noise_page(width, rows);
      const test::DotImage expected = image_of(canvas);
      const std::size_t bands = (rows + 23) / 24;
      const std::size_t blocks = (rows + kRasterBlockRows - 1) / kRasterBlockRows;
      const std::size_t bpr = (width + 7) / 8;

      auto gs = raster_to_escpos(canvas, RasterCommand::gs_v0);
      ASSERT_TRUE(gs.has_value()) << gs.error();
      EXPECT_EQ(gs->size(), bands * 8 + rows * bpr);
      auto gs_image = decode_gs_v0(*gs, width);
      ASSERT_TRUE(gs_image.has_value()) << gs_image.error();
      EXPECT_TRUE(*gs_image == expected);

      auto star = raster_to_escpos(canvas, RasterCommand::esc_star);
      ASSERT_TRUE(star.has_value()) << star.error();
      EXPECT_EQ(star->size(), 5 * blocks + bands * (6 + 3 * width));
      auto star_image = decode_esc_star(*star, width, rows);
      ASSERT_TRUE(star_image.has_value()) << star_image.error();
      EXPECT_TRUE(*star_image == expected);
    }
  }
}

TEST(RasterEncode, FramingOfATwentyFiveRowPageWorkedOutByHand) {
  // 9 dots wide: two bytes a row, the second holding only the leftmost bit. Dot (0, 0), dot
  // (23, 8) and the whole last row are black.
  RasterCanvas canvas(9);
  canvas.ensure_rows(25);
  canvas.set_dot(0, 0);
  canvas.set_dot(23, 8);
  for (unsigned x = 0; x < 9; ++x) {
    canvas.set_dot(24, x);
  }

  std::string gs = bytes({0x1d, 0x76, 0x30, 0x00, 0x02, 0x00, 0x18, 0x00, 0x80, 0x00});
  gs += std::string(44, '\0');
  gs += bytes({0x00, 0x80});
  gs += bytes({0x1d, 0x76, 0x30, 0x00, 0x02, 0x00, 0x01, 0x00, 0xff, 0x80});
  auto encoded = raster_to_escpos(canvas, RasterCommand::gs_v0);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(hex(*encoded), hex(gs));

  // ESC *: column 0 of band one holds row 0 in the top bit of its first byte; column 8 holds
  // row 23 in the lowest bit of its third byte. Band two has only row 24: the top bit of the
  // first byte of every column.
  std::string star = bytes({0x1b, 0x33, 0x18, 0x1b, 0x2a, 0x21, 0x09, 0x00});
  star += bytes({0x80, 0x00, 0x00});
  star += std::string(3 * 7, '\0');
  star += bytes({0x00, 0x00, 0x01, 0x0a, 0x1b, 0x2a, 0x21, 0x09, 0x00});
  for (int c = 0; c < 9; ++c) {
    star += bytes({0x80, 0x00, 0x00});
  }
  star += bytes({0x0a, 0x1b, 0x32});
  encoded = raster_to_escpos(canvas, RasterCommand::esc_star);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(hex(*encoded), hex(star));
}

TEST(RasterEncode, EmptyPageGivesNoBytesAndTallPagesGoAsBlocksOfWholeBands) {
  EXPECT_EQ(kRasterBlockRows, 7992u);
  for (RasterCommand command : {RasterCommand::gs_v0, RasterCommand::esc_star}) {
    RasterCanvas canvas(576);
    auto empty = raster_to_escpos(canvas, command);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
  }
  // A page of 8001 rows is one block of 333 bands and one of 9 rows. GS v 0 bands simply
  // follow each other; ESC * closes the first block and opens the next with no feed between,
  // so the paper moves by the rows drawn and nothing else.
  const RasterCanvas page = noise_page(8, 8001);
  auto gs = raster_to_escpos(page, RasterCommand::gs_v0);
  ASSERT_TRUE(gs.has_value()) << gs.error();
  EXPECT_EQ(gs->size(), 334 * 8 + 8001u);
  EXPECT_EQ(hex(gs->substr(333 * (8 + 24), 8)), "1d 76 30 00 01 00 09 00");
  auto star = raster_to_escpos(page, RasterCommand::esc_star);
  ASSERT_TRUE(star.has_value()) << star.error();
  const std::size_t boundary = 3 + 333 * (6 + 3 * 8);
  EXPECT_EQ(hex(star->substr(boundary - 1, 11)), "0a 1b 32 1b 33 18 1b 2a 21 08 00");
  EXPECT_EQ(hex(star->substr(star->size() - 3)), "0a 1b 32");
}

TEST(RasterCanvas, GrowsOnlyDownwardAndDrawsDottedRules) {
  RasterCanvas canvas(576);
  canvas.ensure_rows(3);
  canvas.ensure_rows(2);
  EXPECT_EQ(canvas.rows(), 3u);
  canvas.add_blank_rows(2);
  EXPECT_EQ(canvas.rows(), 5u);

  canvas.dotted_rule(2, 3);
  ASSERT_EQ(canvas.rows(), 11u);
  const test::DotImage image = image_of(canvas);
  for (std::size_t r = 0; r < canvas.rows(); ++r) {
    if (r == 7) {
      continue;
    }
    EXPECT_EQ(image.rows[r].find('#'), std::string::npos) << r;
  }
  // ceil((576 - 16) / 3) = 187 dots: x = 8, 11, ..., 566.
  std::string rule(576, '.');
  for (unsigned x = 8; x <= 566; x += 3) {
    rule[x] = '#';
  }
  EXPECT_EQ(image.rows[7], rule);

  // Pages narrower than the margins get an empty rule row, not a wrapped count.
  for (unsigned width : {0u, 10u, 16u}) {
    RasterCanvas narrow(width);
    narrow.dotted_rule(0, 0);
    ASSERT_EQ(narrow.rows(), 1u);
    EXPECT_EQ(image_of(narrow).rows[0].find('#'), std::string::npos) << width;
  }
  RasterCanvas small(17);
  small.dotted_rule(0, 0);
  EXPECT_EQ(image_of(small).rows[0], "........#........");
}

TEST(PasteBitmap, RefusesWhatIsNotAWholeUsableImage) {
  struct Case {
    std::string data;
    unsigned width;
    std::string error;
  };
  const Case cases[] = {
      {"AA==", 0, "width 0 is not a usable dot width"},
      {"AA==", 4097, "width 4097 is not a usable dot width"},
      {"AA=", 8, "data is not valid base64: "},
      {"A A==", 8, "data is not valid base64: "},
      {"  \n", 8, "image is empty"},
      {"", 8, "image is empty"},
      {base64::encode(std::string(5, 'x')), 10,
       "image data is 5 bytes, not a whole number of 2-byte rows for width 10"},
      {base64::encode(std::string(8001, '\0')), 8,
       "image is 8001 dots tall (~1001mm of paper); refusing to print — this is almost certainly "
       "a layout bug"},
  };
  for (const Case& c : cases) {
    RasterCanvas canvas(576);
    auto pasted = paste_bitmap(canvas, c.data, c.width, 0);
    ASSERT_FALSE(pasted.has_value()) << c.data;
    // The decoder's own text follows the colon.
    EXPECT_EQ(pasted.error().substr(0, c.error.size()), c.error);
    if (c.error.back() == ' ') {
      EXPECT_GT(pasted.error().size(), c.error.size());
    }
    EXPECT_EQ(canvas.rows(), 0u);
  }
}

TEST(PasteBitmap, PastesRowsBelowThePageAndClipsAtTheEdge) {
  RasterCanvas canvas(16);
  canvas.ensure_rows(2);
  // Width 10, three rows: 1000000001, 0110000000, 1111111111 with the six padding bits set in
  // the last row (they must be ignored). Surrounding blanks and line breaks are trimmed.
  const std::string data =
      " \r\n" + base64::encode(bytes({0x80, 0x40, 0x60, 0x00, 0xff, 0xff})) + "\n\t";
  auto rows = paste_bitmap(canvas, data, 10, 9);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(*rows, 3u);
  ASSERT_EQ(canvas.rows(), 5u);
  const test::DotImage image = image_of(canvas);
  EXPECT_EQ(image.rows[0], "................");
  EXPECT_EQ(image.rows[2], ".........#......");  // the dot at 9 + 9 falls off the page
  EXPECT_EQ(image.rows[3], "..........##....");
  EXPECT_EQ(image.rows[4], ".........#######");

  for (unsigned width : {1u, 4096u}) {
    RasterCanvas page(width);
    auto ok = paste_bitmap(page, base64::encode(std::string((width + 7) / 8, '\xff')), width, 0);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(image_of(page).rows[0], std::string(width, '#'));
  }
  RasterCanvas tall(8);
  EXPECT_EQ(paste_bitmap(tall, base64::encode(std::string(8000, '\x01')), 8, 0), 8000u);
}

TEST(PasteBitmap, ClipKeepsTheRowStrideOfTheWidth) {
  // Width 10 clipped to 4 columns: each row is still read as two bytes, so the second row
  // starts at the third byte and is not shifted into the first.
  RasterCanvas canvas(16);
  auto rows = paste_bitmap(canvas, base64::encode(bytes({0xF0, 0xC0, 0x50, 0x00})), 10, 2, 4u);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(*rows, 2u);
  const test::DotImage image = image_of(canvas);
  EXPECT_EQ(image.rows[0], "..####..........");
  EXPECT_EQ(image.rows[1], "...#.#..........");
  // The byte count is still checked against the full width.
  RasterCanvas other(16);
  EXPECT_EQ(paste_bitmap(other, base64::encode(bytes({0xF0, 0xC0, 0x50})), 10, 0, 4u).error(),
            "image data is 3 bytes, not a whole number of 2-byte rows for width 10");
}

TEST(RasterPageWidth, WholeBytesOfThePrintableWidth) {
  EXPECT_EQ(raster_page_width(48, 203), 384u);
  EXPECT_EQ(raster_page_width(48, 180), 344u);
  EXPECT_EQ(raster_page_width(72, 203), 576u);
  EXPECT_EQ(raster_page_width(72, 180), 512u);
}

TEST(RenderImage, FramesThePictureWithInitialiseFeedsAndOptionalCut) {
  const std::string data = base64::encode(bytes({0xA0, 0x00}));  // 9 wide, 1 row: #.#......
  for (bool cut : {false, true}) {
    auto job = render_image(data, 9, cut, RasterCommand::gs_v0);
    ASSERT_TRUE(job.has_value()) << job.error();
    EXPECT_EQ(job->rows, 1u);
    std::string expected = bytes(
        {0x1b, 0x40, 0x1d, 0x76, 0x30, 0x00, 0x02, 0x00, 0x01, 0x00, 0xa0, 0x00, 0x0a, 0x0a, 0x0a});
    if (cut) {
      expected += bytes({0x1d, 0x56, 0x41, 0x00});
    }
    EXPECT_EQ(hex(job->bytes), hex(expected));
  }
  auto star = render_image(data, 9, false, RasterCommand::esc_star);
  ASSERT_TRUE(star.has_value());
  std::string expected = bytes({0x1b, 0x40, 0x1b, 0x33, 0x18, 0x1b, 0x2a, 0x21, 0x09, 0x00});
  for (int c = 0; c < 9; ++c) {
    expected += bytes({c == 0 || c == 2 ? 0x80 : 0x00, 0x00, 0x00});
  }
  expected += bytes({0x0a, 0x1b, 0x32, 0x0a, 0x0a, 0x0a});
  EXPECT_EQ(hex(star->bytes), hex(expected));

  auto bad = render_image(data, 0, true, RasterCommand::gs_v0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "width 0 is not a usable dot width");
}

}  // namespace
}  // namespace zelmo
