#include "core/escpos/raster.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/base64.hpp"
#include "core/base/unicode.hpp"

namespace zelmo {

namespace {

constexpr std::size_t kBandRows = 24;
constexpr unsigned kMaxBitmapWidth = 4096;

// The estimate takes 203 dpi, where 1015 dots are 127 mm: 8001 rows give 8001 * 127 / 1015, or
// 1001 mm.
std::string too_tall(std::size_t rows) {
  return "image is " + std::to_string(rows) + " dots tall (~" + std::to_string(rows * 127 / 1015) +
         "mm of paper); refusing to print — this is almost certainly a layout bug";
}

// Low byte first, as ESC/POS counts are sent: 576 goes out as 0x40, 0x02. Bits above the lowest 16
// are lost.
void put_u16(std::string& out, std::size_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Rows [first, first + count) of the page as GS v 0 bands.
void encode_gs_v0(const RasterCanvas& canvas, std::size_t first, std::size_t count,
                  std::string& out) {
  const std::size_t bpr = canvas.bytes_per_row();
  const std::size_t end = first + count;
  for (std::size_t top = first; top < end; top += kBandRows) {
    const std::size_t band = std::min(kBandRows, end - top);
    out.append("\x1d\x76\x30\x00", 4);
    put_u16(out, bpr);
    put_u16(out, band);
    const auto rows = canvas.rows_bytes(top, band);
    out.append(reinterpret_cast<const char*>(rows.data()), rows.size());
  }
}

// Transposes an 8 x 8 block of dots held one row per byte, the top row in the most
// significant byte and the leftmost dot in each byte's top bit, into one column per byte in
// the same layout: the top dot of each column in its top bit.
std::uint64_t transpose8(std::uint64_t x) {
  // Three rounds of swaps across the diagonal: single bits, then 2 x 2 blocks, then 4 x 4 blocks.
  // A dot in row 0, column 7 starts at bit 56 and moves to 49, 35 and then 7, the top bit of the
  // last byte.
  std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  return x ^ t ^ (t << 28);
}

// Rows [first, first + rows) of the page as ESC * bands framed by the 24-dot line spacing.
void encode_esc_star(const RasterCanvas& canvas, std::size_t first, std::size_t rows,
                     std::string& out) {
  const unsigned cols = std::min(canvas.width(), 65535u);
  const std::size_t bpr = canvas.bytes_per_row();
  const std::size_t end = first + rows;
  out.append("\x1b\x33\x18", 3);
  for (std::size_t top = first; top < end; top += kBandRows) {
    const std::size_t count = std::min(kBandRows, end - top);
    out.append("\x1b\x2a\x21", 3);
    put_u16(out, cols);
    const std::size_t start = out.size();
    out.resize(start + 3 * std::size_t{cols}, '\0');
    char* column = out.data() + start;
    // Each of the band's three 8-row strips is turned into column bytes eight columns at a
    // time; rows past the band's end stay white.
    for (std::size_t k = 0; k < 3 && 8 * k < count; ++k) {
      const std::size_t strip_rows = std::min<std::size_t>(8, count - 8 * k);
      for (std::size_t b = 0; b * 8 < cols && b < bpr; ++b) {
        std::uint64_t block = 0;
        for (std::size_t j = 0; j < strip_rows; ++j) {
          block |= std::uint64_t{canvas.row_bytes(top + 8 * k + j)[b]} << (56 - 8 * j);
        }
        if (block == 0) {
          continue;
        }
        block = transpose8(block);
        for (std::size_t c = 0; c < 8 && b * 8 + c < cols; ++c) {
          column[3 * (b * 8 + c) + k] = static_cast<char>((block >> (56 - 8 * c)) & 0xFF);
        }
      }
    }
    out.push_back('\n');
  }
  out.append("\x1b\x32", 2);
}

}  // namespace

unsigned raster_page_width(unsigned mm, unsigned dpi) {
  // Rounding happens in bytes: 72 mm at 180 dpi is 510.2 dots or 63.8 bytes, which becomes 64
  // bytes and 512 dots.
  return static_cast<unsigned>(std::lround(mm * dpi / 25.4 / 8)) * 8;
}

RasterCanvas::RasterCanvas(unsigned width) : width_(width), bytes_per_row_((width + 7) / 8) {}

void RasterCanvas::ensure_rows(std::size_t n) {
  if (n > rows_) {
    rows_ = n;
    bits_.resize(rows_ * bytes_per_row_, 0);
  }
}

void RasterCanvas::add_blank_rows(std::size_t n) {
  ensure_rows(rows_ + n);
}

void RasterCanvas::dotted_rule(std::size_t before, std::size_t after) {
  add_blank_rows(before);
  add_blank_rows(1);
  const std::size_t row = rows_ - 1;
  if (width_ > 16) {
    // With 8 dots kept free at each side, a 384-dot page gets 370 / 3 = 123 dots, the last at x =
    // 374.
    const unsigned count = (width_ - 16 + 2) / 3;
    for (unsigned i = 0; i < count; ++i) {
      const unsigned x = 8 + 3 * i;
      if (x < width_) {
        set_dot(row, x);
      }
    }
  }
  add_blank_rows(after);
}

Result<std::size_t, std::string> paste_bitmap(RasterCanvas& canvas, std::string_view base64_text,
                                              unsigned width, unsigned x,
                                              std::optional<unsigned> clip) {
  // This comes first because the row size below is a divisor and must not be zero.
  if (width < 1 || width > kMaxBitmapWidth) {
    return fail("width " + std::to_string(width) + " is not a usable dot width");
  }
  auto decoded = base64::decode(unicode::trim(base64_text));
  if (!decoded) {
    return fail("data is not valid base64: " + decoded.error().message);
  }
  const std::vector<std::uint8_t>& bytes = *decoded;
  if (bytes.empty()) {
    return fail(std::string("image is empty"));
  }
  const std::size_t bpr = (width + 7) / 8;
  if (bytes.size() % bpr != 0) {
    return fail("image data is " + std::to_string(bytes.size()) + " bytes, not a whole number of " +
                std::to_string(bpr) + "-byte rows for width " + std::to_string(width));
  }
  const std::size_t rows = bytes.size() / bpr;
  if (rows > kMaxRasterRows) {
    return fail(too_tall(rows));
  }
  // Nothing has touched the canvas up to here, so a refused bitmap leaves the page as it was.
  const std::size_t top = canvas.rows();
  canvas.ensure_rows(top + rows);
  // Columns past the page edge are dropped, and so are the padding bits past `width`.
  unsigned visible = x >= canvas.width() ? 0 : std::min(width, canvas.width() - x);
  if (clip) {
    visible = std::min(visible, *clip);
  }
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint8_t* src = bytes.data() + i * bpr;
    for (unsigned k = 0; k < visible; ++k) {
      if ((src[k / 8] >> (7 - k % 8)) & 1u) {
        canvas.set_dot(top + i, x + k);
      }
    }
  }
  return rows;
}

std::size_t escpos_size(const RasterCanvas& canvas, RasterCommand command) {
  const std::size_t rows = canvas.rows();
  const std::size_t bands = (rows + kBandRows - 1) / kBandRows;
  const std::size_t blocks = (rows + kRasterBlockRows - 1) / kRasterBlockRows;
  switch (command) {
    case RasterCommand::gs_v0:
      return rows * canvas.bytes_per_row() + 8 * bands;
    case RasterCommand::esc_star:
      return (3 * std::size_t{std::min(canvas.width(), 65535u)} + 6) * bands + 5 * blocks;
  }
  return 0;
}

Result<void, std::string> append_escpos(const RasterCanvas& canvas, RasterCommand command,
                                        std::string& out) {
  const std::size_t rows = canvas.rows();
  // Grown once to its final size: a long page appended in doubling steps would copy itself
  // and touch fresh pages at every step.
  out.reserve(out.size() + escpos_size(canvas, command));
  // A long page goes out as blocks one after another. Each block is whole bands, so the paper
  // moves on by exactly the rows drawn and no seam shows where one block meets the next.
  for (std::size_t first = 0; first < rows; first += kRasterBlockRows) {
    const std::size_t count = std::min(kRasterBlockRows, rows - first);
    if (count > kMaxRasterRows) {
      return fail(too_tall(count));
    }
    switch (command) {
      case RasterCommand::gs_v0:
        encode_gs_v0(canvas, first, count, out);
        break;
      case RasterCommand::esc_star:
        encode_esc_star(canvas, first, count, out);
        break;
    }
  }
  return {};
}

Result<std::string, std::string> raster_to_escpos(const RasterCanvas& canvas,
                                                  RasterCommand command) {
  std::string out;
  auto appended = append_escpos(canvas, command, out);
  if (!appended) {
    return fail(std::move(appended.error()));
  }
  return out;
}

Result<RenderedImage, std::string> render_image(std::string_view base64_text, unsigned width,
                                                bool cut, RasterCommand command) {
  RasterCanvas canvas(width);
  auto rows = paste_bitmap(canvas, base64_text, width, 0);
  if (!rows) {
    return fail(std::move(rows.error()));
  }
  auto picture = raster_to_escpos(canvas, command);
  if (!picture) {
    return fail(std::move(picture.error()));
  }
  RenderedImage image;
  image.rows = *rows;
  image.bytes.reserve(picture->size() + 9);
  image.bytes.append("\x1b\x40", 2);
  image.bytes.append(*picture);
  image.bytes.append("\n\n\n", 3);
  if (cut) {
    image.bytes.append("\x1d\x56\x41\x00", 4);
  }
  return image;
}

}  // namespace zelmo
