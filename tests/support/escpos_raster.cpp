/*
 * Turns canvases and ESC/POS byte streams into values a test can compare. image_of draws a canvas
 * in the same form the two raster decoders return, so an encoder can be checked by comparing a
 * canvas with its own decoded bytes. The decoders walk their input with one position, check
 * lengths before reading, and stop at the first mismatch.
 */
#include "tests/support/escpos_raster.hpp"

#include <array>
#include <cstdint>

#include "core/base/utf8.hpp"
#include "core/escpos/codepage.hpp"
#include "core/escpos/raster.hpp"

namespace zelmo::test {

namespace {

// The cast keeps bytes from 0x80 up from turning negative where char is signed, which would spoil
// shifts and table indexes. The index is not checked, so callers test the length first.
std::uint8_t at(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

std::string error_at(std::size_t offset, const std::string& what) {
  return "offset " + std::to_string(offset) + ": " + what;
}

// substr clips at the end of the input, so a prefix running past it compares unequal. pos may
// equal bytes.size() but not exceed it, or substr throws.
bool starts_with_at(std::string_view bytes, std::size_t pos, std::string_view prefix) {
  return bytes.substr(pos, prefix.size()) == prefix;
}

}  // namespace

DotImage image_of(const RasterCanvas& canvas) {
  DotImage image{canvas.width(), {}};
  image.rows.reserve(canvas.rows());
  for (std::size_t r = 0; r < canvas.rows(); ++r) {
    std::string row(canvas.width(), '.');
    for (unsigned x = 0; x < canvas.width(); ++x) {
      if (canvas.dot(r, x)) {
        row[x] = '#';
      }
    }
    image.rows.push_back(std::move(row));
  }
  return image;
}

Result<DotImage, std::string> decode_gs_v0(std::string_view bytes, unsigned width) {
  DotImage image{width, {}};
  // Eight dots to a byte, rounded up: a width of 10 takes (10 + 7) / 8 = 2 bytes.
  const std::size_t bpr = (width + 7) / 8;
  std::size_t pos = 0;
  bool short_band_seen = false;
  while (pos < bytes.size()) {
    // The prefix carries its length because it ends in a zero byte, where a view of the bare
    // literal would stop.
    if (bytes.size() - pos < 8 ||
        !starts_with_at(bytes, pos, std::string_view("\x1d\x76\x30\x00", 4))) {
      return fail(error_at(pos, "expected GS v 0 in normal mode"));
    }
    // Both counts come low byte first: 48 01 reads as 0x48 + 0x100 = 328.
    const std::size_t x = at(bytes, pos + 4) | (std::size_t{at(bytes, pos + 5)} << 8);
    const std::size_t y = at(bytes, pos + 6) | (std::size_t{at(bytes, pos + 7)} << 8);
    if (x != bpr) {
      return fail(error_at(pos + 4,
                           "row bytes " + std::to_string(x) + ", expected " + std::to_string(bpr)));
    }
    // Once a short band has been seen, another one is refused: bands of 24, 24 and 10 rows pass as
    // 58 rows, while 24, 10 and 24 fail at the third.
    if (y == 0 || y > 24 || short_band_seen) {
      return fail(error_at(pos + 6, "band of " + std::to_string(y) + " rows"));
    }
    short_band_seen = y < 24;
    pos += 8;
    if (bytes.size() - pos < x * y) {
      return fail(error_at(pos, "band data cut short"));
    }
    for (std::size_t r = 0; r < y; ++r) {
      std::string row(width, '.');
      for (std::size_t b = 0; b < bpr; ++b) {
        const std::uint8_t byte = at(bytes, pos + r * bpr + b);
        for (unsigned bit = 0; bit < 8; ++bit) {
          if (!((byte >> (7 - bit)) & 1u)) {
            continue;
          }
          // The highest bit is the leftmost dot. At width 10, the second byte covers columns 8 to
          // 15, and 10 to 15 are padding that must stay clear.
          const std::size_t col = b * 8 + bit;
          if (col >= width) {
            return fail(error_at(pos + r * bpr + b, "bit set past the width"));
          }
          row[col] = '#';
        }
      }
      image.rows.push_back(std::move(row));
    }
    pos += x * y;
  }
  return image;
}

Result<DotImage, std::string> decode_esc_star(std::string_view bytes, unsigned width,
                                              std::size_t rows) {
  DotImage image{width, {}};
  if (!starts_with_at(bytes, 0, "\x1b\x33\x18")) {
    return fail(error_at(0, "expected ESC 3 24"));
  }
  std::size_t pos = 3;
  // The column count has only two bytes, so columns past 65535 are not sent and stay white in the
  // picture.
  const std::size_t cols = width < 65535 ? width : 65535;
  // Left only at an ESC 2 that ends the input or on an error; every other pass moves pos forward,
  // so truncated input cannot loop forever.
  while (true) {
    if (starts_with_at(bytes, pos, "\x1b\x32")) {
      // The end of one block: the page ends here or the next block starts at once.
      if (bytes.size() - pos == 2) {
        break;
      }
      if (!starts_with_at(bytes, pos + 2, "\x1b\x33\x18")) {
        return fail(error_at(pos + 2, "expected ESC 3 24 after ESC 2"));
      }
      pos += 5;
      continue;
    }
    if (bytes.size() - pos < 5 || !starts_with_at(bytes, pos, "\x1b\x2a\x21")) {
      return fail(error_at(pos, "expected ESC * 33 or a final ESC 2"));
    }
    const std::size_t n = at(bytes, pos + 3) | (std::size_t{at(bytes, pos + 4)} << 8);
    if (n != cols) {
      return fail(
          error_at(pos + 3, "columns " + std::to_string(n) + ", expected " + std::to_string(cols)));
    }
    pos += 5;
    // The extra byte is the LF, which makes reading bytes[pos] after the data valid.
    if (bytes.size() - pos < 3 * n + 1) {
      return fail(error_at(pos, "band data cut short"));
    }
    // Each column is three bytes stacked downwards, highest bit on top: byte k = 1, bit 2 lands in
    // row 10 of the band.
    std::vector<std::string> band(24, std::string(width, '.'));
    for (std::size_t c = 0; c < n; ++c) {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint8_t byte = at(bytes, pos + 3 * c + k);
        for (unsigned bit = 0; bit < 8; ++bit) {
          if ((byte >> (7 - bit)) & 1u) {
            band[k * 8 + bit][c] = '#';
          }
        }
      }
    }
    pos += 3 * n;
    if (bytes[pos] != '\n') {
      return fail(error_at(pos, "expected LF after the band"));
    }
    ++pos;
    for (auto& row : band) {
      image.rows.push_back(std::move(row));
    }
  }
  // Bands are whole, so 50 rows need three of them: 72 decoded rows, 22 of them padding. An excess
  // of 24 would be a band too many. Testing for too few first keeps the unsigned subtraction from
  // wrapping.
  if (image.rows.size() < rows || image.rows.size() - rows >= 24) {
    return fail("decoded " + std::to_string(image.rows.size()) + " rows in bands for " +
                std::to_string(rows) + " rows");
  }
  for (std::size_t r = rows; r < image.rows.size(); ++r) {
    if (image.rows[r].find('#') != std::string::npos) {
      return fail("row " + std::to_string(r) + " past the page is not white");
    }
  }
  image.rows.resize(rows);
  return image;
}

// Font, width, bold and centring carry over from line to line until a command changes them or ESC
// @ resets them; the text and its dot count start afresh after each LF.
Result<std::vector<PrintedLine>, std::string> decode_text_job(std::string_view bytes,
                                                              Codepage codepage) {
  // The code page read backwards: which character each byte from 0x80 up prints.
  std::array<char32_t, 256> characters{};
  // Characters are tried in rising order and the first to map to a byte keeps it; 0 marks a byte
  // still without one.
  for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
    const auto byte = codepage_byte(codepage, cp);
    if (byte && *byte >= 0x80 && characters[*byte] == 0) {
      characters[*byte] = cp;
    }
  }
  std::vector<PrintedLine> lines;
  PrintedLine line;
  bool font_b = false;
  bool double_width = false;
  bool bold = false;
  bool centred = false;
  bool open = false;  // characters since the last line feed
  std::size_t pos = 0;
  // Does not check the length: the branches below test for three bytes before calling it.
  const auto arg = [&](std::size_t i) { return at(bytes, pos + i); };
  while (pos < bytes.size()) {
    const std::uint8_t b = at(bytes, pos);
    if (b == 0x0A) {
      // One bold character makes the whole line bold, whereas centring is taken as it stands at
      // the line feed.
      line.bold = line.bold || bold;
      line.centred = centred;
      lines.push_back(std::move(line));
      line = PrintedLine{};
      open = false;
      ++pos;
    } else if (b == 0x0D) {
      ++pos;
    } else if (b == 0x1B && starts_with_at(bytes, pos, "\x1b\x40")) {
      font_b = double_width = bold = centred = false;
      pos += 2;
    } else if (b == 0x1B && bytes.size() - pos >= 3 &&
               (arg(1) == 't' || arg(1) == 'a' || arg(1) == 'E' || arg(1) == '!')) {
      if (arg(1) == 'a') {
        centred = arg(2) == 1;
      } else if (arg(1) == 'E') {
        bold = arg(2) == 1;
      } else if (arg(1) == '!') {
        // One byte sets both: 0x21 selects font B in double width, 18 dots a character, and 0x00
        // returns to 12.
        font_b = (arg(2) & 0x01) != 0;
        double_width = (arg(2) & 0x20) != 0;
      }
      pos += 3;
    } else if (b == 0x1D && bytes.size() - pos >= 3 && arg(1) == '!') {
      // Bits 4 to 6 hold the width, so 0x10 doubles it and 0x01, height alone, leaves it normal.
      double_width = (arg(2) & 0x70) != 0;
      pos += 3;
    } else if (b == 0x1D && starts_with_at(bytes, pos, std::string_view("\x1d\x56\x41\x00", 4))) {
      if (open) {
        return fail(error_at(pos, "text before the cut without a line feed"));
      }
      pos += 4;
    } else if (b < 0x20 || b == 0x7F) {
      return fail(error_at(pos, "unexpected command byte"));
    } else {
      // A byte the code page gives no character prints as '?' and still takes up its dots.
      const char32_t cp = b < 0x80 ? char32_t{b} : characters[b];
      utf8::append(line.text, cp == 0 ? U'?' : cp);
      line.dots += (font_b ? 9u : 12u) * (double_width ? 2u : 1u);
      line.bold = line.bold || bold;
      open = true;
      ++pos;
    }
  }
  if (open) {
    return fail(error_at(pos, "text after the last line feed"));
  }
  return lines;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      out.push_back(' ');
    }
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace zelmo::test
