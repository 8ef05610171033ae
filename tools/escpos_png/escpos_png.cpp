// escpos_png: draws what a thermal printer would print for a stream of ESC/POS bytes, as a
// black-and-white PNG, so tickets can be reviewed without paper.
//
//   escpos_png [--width DOTS] [--font FILE] INPUT OUTPUT.png
//
// INPUT is a file of raw bytes ("-" reads standard input). Text is drawn in the printer's
// character cells (font A 12 x 24, font B 9 x 17) with the code page chosen by ESC t n; raster
// images (GS v 0, ESC *) are drawn dot for dot. A cut is shown as a dashed line. Commands that
// do not change the picture are skipped; unknown ones are listed on standard error.

#include <png.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/utf8.hpp"
#include "core/escpos/codepage.hpp"
#include "core/escpos/raster.hpp"

namespace {

using zelmo::RasterCanvas;
using zelmo::RasterFont;

// What each byte shows in the code page chosen by ESC t n: the agent's own encoder read
// backwards, so the picture shows what the agent meant to print. Bytes the page does not use,
// and tables the agent never selects, show as a middle dot.
class CodepageDecoder {
 public:
  char32_t decode(std::uint8_t table, std::uint8_t b) {
    if (b < 0x80) {
      return b;
    }
    auto found = tables_.find(table);
    if (found == tables_.end()) {
      found = tables_.emplace(table, reverse_map(table)).first;
    }
    return found->second[b];
  }

 private:
  using Table = std::array<char32_t, 256>;

  static Table reverse_map(std::uint8_t table) {
    Table bytes{};
    for (zelmo::Codepage page : {zelmo::Codepage::pc437, zelmo::Codepage::pc850,
                                 zelmo::Codepage::pc866, zelmo::Codepage::mongolian}) {
      if (zelmo::codepage_table_number(page) != table) {
        continue;
      }
      // Every page maps only characters of the Basic Multilingual Plane.
      for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
        const auto byte = zelmo::codepage_byte(page, cp);
        if (byte && *byte >= 0x80 && bytes[*byte] == 0) {
          bytes[*byte] = cp;
        }
      }
    }
    for (char32_t& cp : bytes) {
      if (cp == 0) {
        cp = U'·';
      }
    }
    return bytes;
  }

  std::map<std::uint8_t, Table> tables_;
};

struct Cell {
  char32_t cp;
  bool bold;
  bool font_b;
  unsigned wide;  // width multiplier
  unsigned tall;  // height multiplier
};

class Printer {
 public:
  Printer(unsigned width, zelmo::SharedFontFace face) : canvas_(width), face_(std::move(face)) {}

  void run(const std::string& in) {
    std::size_t i = 0;
    auto need = [&](std::size_t n) { return i + n <= in.size(); };
    auto u8 = [&](std::size_t at) { return static_cast<std::uint8_t>(in[at]); };
    while (i < in.size()) {
      const std::uint8_t b = u8(i);
      if (b == 0x0A) {
        line_feed();
        ++i;
      } else if (b == 0x0D) {
        ++i;
      } else if (b == 0x1B && need(2)) {
        i = escape(in, i);
      } else if (b == 0x1D && need(2)) {
        i = group(in, i);
      } else if (b == 0x10 && need(3)) {
        i += 3;  // DLE EOT n: a status query
      } else if (b < 0x20) {
        unknown(in, i, 1);
        ++i;
      } else {
        line_.push_back({codepage_.decode(table_, b), bold_, font_b_on_, wide_, tall_});
        ++i;
      }
    }
    finish_text();
  }

  const RasterCanvas& canvas() const { return canvas_; }

 private:
  std::size_t escape(const std::string& in, std::size_t i) {
    auto u8 = [&](std::size_t at) {
      return at < in.size() ? static_cast<std::uint8_t>(in[at]) : std::uint8_t{0};
    };
    switch (in[i + 1]) {
      case '@':
        reset();
        return i + 2;
      case 'a':
        align_ = u8(i + 2) % 48 % 3;
        return i + 3;
      case 'E':
        bold_ = u8(i + 2) & 1;
        return i + 3;
      case '!': {
        const std::uint8_t n = u8(i + 2);
        font_b_on_ = n & 0x01;
        bold_ = n & 0x08;
        tall_ = (n & 0x10) ? 2 : 1;
        wide_ = (n & 0x20) ? 2 : 1;
        return i + 3;
      }
      case 't':
        table_ = u8(i + 2);
        return i + 3;
      case '3':
        spacing_ = u8(i + 2);
        return i + 3;
      case '2':
        spacing_ = 30;
        return i + 2;
      case 'd':  // feed n lines
        finish_text();
        canvas_.add_blank_rows(std::size_t{u8(i + 2)} * spacing_);
        return i + 3;
      case 'J':  // feed n dots
        finish_text();
        canvas_.add_blank_rows(u8(i + 2));
        return i + 3;
      case '7':  // heating settings
        return i + 5;
      case 'p':  // drawer pulse
        return i + 5;
      case 'B':  // beep
        return i + 4;
      case '*':
        return bit_image(in, i);
      default:
        unknown(in, i, 2);
        return i + 2;
    }
  }

  std::size_t group(const std::string& in, std::size_t i) {
    auto u8 = [&](std::size_t at) {
      return at < in.size() ? static_cast<std::uint8_t>(in[at]) : std::uint8_t{0};
    };
    switch (in[i + 1]) {
      case '!': {
        const std::uint8_t n = u8(i + 2);
        wide_ = ((n >> 4) & 7) + 1;
        tall_ = (n & 7) + 1;
        return i + 3;
      }
      case 'V':  // cut: GS V m, or GS V m n for m 65 and 66
        finish_text();
        cut_mark();
        return i + ((u8(i + 2) == 65 || u8(i + 2) == 66) ? 4 : 3);
      case 'v':
        return raster(in, i);
      case '(': {  // GS ( fn pL pH ...
        const std::size_t len = u8(i + 3) | (std::size_t{u8(i + 4)} << 8);
        return i + 5 + len;
      }
      case 'I':  // identification query
      case 'r':
        return i + 3;
      default:
        unknown(in, i, 2);
        return i + 2;
    }
  }

  // GS v 0 m xL xH yL yH d...
  std::size_t raster(const std::string& in, std::size_t i) {
    if (i + 8 > in.size()) {
      return in.size();
    }
    auto u8 = [&](std::size_t at) { return static_cast<std::uint8_t>(in[at]); };
    const std::size_t bpr = u8(i + 4) | (std::size_t{u8(i + 5)} << 8);
    const std::size_t rows = u8(i + 6) | (std::size_t{u8(i + 7)} << 8);
    const std::size_t data = i + 8;
    finish_text();
    const unsigned left = aligned_left(static_cast<unsigned>(bpr * 8));
    const std::size_t top = canvas_.rows();
    canvas_.ensure_rows(top + rows);
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t x = 0; x < bpr * 8; ++x) {
        const std::size_t at = data + r * bpr + x / 8;
        if (at < in.size() && ((u8(at) >> (7 - x % 8)) & 1u)) {
          set(top + r, left + x);
        }
      }
    }
    return data + bpr * rows;
  }

  // ESC * m nL nH d...: columns of 8 (m 0, 1) or 24 (m 32, 33) dots from the current position.
  std::size_t bit_image(const std::string& in, std::size_t i) {
    if (i + 5 > in.size()) {
      return in.size();
    }
    auto u8 = [&](std::size_t at) { return static_cast<std::uint8_t>(in[at]); };
    const std::uint8_t m = u8(i + 2);
    const std::size_t cols = u8(i + 3) | (std::size_t{u8(i + 4)} << 8);
    const std::size_t per_col = m >= 32 ? 3 : 1;
    const std::size_t data = i + 5;
    const std::size_t top = canvas_.rows();
    canvas_.ensure_rows(top + per_col * 8);
    for (std::size_t c = 0; c < cols; ++c) {
      for (std::size_t k = 0; k < per_col; ++k) {
        const std::size_t at = data + c * per_col + k;
        for (unsigned bit = 0; bit < 8 && at < in.size(); ++bit) {
          if ((u8(at) >> (7 - bit)) & 1u) {
            set(top + k * 8 + bit, image_x_ + c);
          }
        }
      }
    }
    image_x_ += cols;
    in_image_line_ = true;
    image_rows_ = per_col * 8;
    return data + cols * per_col;
  }

  // One drawing context per character size, so glyphs are rasterised once each.
  const RasterFont& font(bool font_b, unsigned scale) {
    const unsigned key = scale * 2 + (font_b ? 1 : 0);
    auto found = fonts_.find(key);
    if (found == fonts_.end()) {
      const float px = (font_b ? 14.0f : 20.0f) * static_cast<float>(scale);
      found = fonts_.emplace(key, RasterFont(face_, {}, px)).first;
    }
    return found->second;
  }

  void set(std::size_t row, std::size_t x) {
    if (x < canvas_.width()) {
      canvas_.set_dot(row, static_cast<unsigned>(x));
    }
  }

  unsigned aligned_left(unsigned content) const {
    if (content >= canvas_.width() || align_ == 0) {
      return 0;
    }
    return align_ == 1 ? (canvas_.width() - content) / 2 : canvas_.width() - content;
  }

  // Prints pending text before a picture or a feed; an empty line moves nothing.
  void finish_text() {
    if (!line_.empty()) {
      line_feed();
    }
  }

  void line_feed() {
    if (in_image_line_) {
      // The bit image filled its band already; the line feed moves by the line spacing.
      const std::size_t band_top = canvas_.rows() - image_rows_;
      canvas_.ensure_rows(band_top + spacing_);
      in_image_line_ = false;
      image_x_ = 0;
      line_.clear();
      return;
    }
    unsigned content = 0;
    unsigned tallest = 1;
    for (const Cell& c : line_) {
      content += (c.font_b ? 9 : 12) * c.wide;
      tallest = std::max(tallest, c.tall);
    }
    const std::size_t top = canvas_.rows();
    const std::size_t height = std::max<std::size_t>(spacing_, 24 * tallest);
    canvas_.ensure_rows(top + height);
    unsigned x = aligned_left(content);
    for (const Cell& c : line_) {
      const unsigned cell = (c.font_b ? 9 : 12) * c.wide;
      if (c.cp != U' ') {
        const RasterFont& sized = font(c.font_b, std::max(c.wide, c.tall));
        std::string text;
        zelmo::utf8::append(text, c.cp);
        const unsigned glyph = sized.measure_text(text);
        const unsigned dx = glyph < cell ? (cell - glyph) / 2 : 0;
        // Glyphs sit on the bottom of their cell, as on paper.
        const std::size_t cell_height = 24 * tallest;
        const std::size_t dy =
            cell_height > sized.line_height() ? cell_height - sized.line_height() : 0;
        sized.draw_text(canvas_, text, x + dx, top + dy, c.bold);
      }
      x += cell;
    }
    line_.clear();
  }

  void cut_mark() {
    canvas_.add_blank_rows(8);
    canvas_.ensure_rows(canvas_.rows() + 2);
    for (unsigned x = 0; x < canvas_.width(); ++x) {
      if (x % 16 < 8) {
        canvas_.set_dot(canvas_.rows() - 1, x);
        canvas_.set_dot(canvas_.rows() - 2, x);
      }
    }
    canvas_.add_blank_rows(8);
  }

  void reset() {
    align_ = 0;
    bold_ = false;
    font_b_on_ = false;
    wide_ = tall_ = 1;
    table_ = 0;
    spacing_ = 30;
  }

  void unknown(const std::string& in, std::size_t i, std::size_t n) {
    std::fprintf(stderr, "skipped unknown command at %zu:", i);
    for (std::size_t k = 0; k < n && i + k < in.size(); ++k) {
      std::fprintf(stderr, " %02x", static_cast<unsigned>(static_cast<std::uint8_t>(in[i + k])));
    }
    std::fprintf(stderr, "\n");
  }

  RasterCanvas canvas_;
  zelmo::SharedFontFace face_;
  CodepageDecoder codepage_;
  std::map<unsigned, RasterFont> fonts_;
  std::vector<Cell> line_;
  unsigned align_ = 0;
  bool bold_ = false;
  bool font_b_on_ = false;
  unsigned wide_ = 1;
  unsigned tall_ = 1;
  std::uint8_t table_ = 0;
  unsigned spacing_ = 30;
  std::size_t image_x_ = 0;
  bool in_image_line_ = false;
  std::size_t image_rows_ = 0;
};

bool write_png(const RasterCanvas& canvas, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return false;
  }
  // A margin of paper around the print, and at least one row so the file is valid.
  constexpr unsigned kMargin = 16;
  const unsigned width = canvas.width() + 2 * kMargin;
  const auto height = static_cast<unsigned>(canvas.rows()) + 2 * kMargin;
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row((width + 7) / 8);
  for (unsigned y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), png_byte{0xFF});
    if (y >= kMargin && y < kMargin + canvas.rows()) {
      for (unsigned x = 0; x < canvas.width(); ++x) {
        if (canvas.dot(y - kMargin, x)) {
          const unsigned px = x + kMargin;
          row[px / 8] &= static_cast<png_byte>(~(0x80u >> (px % 8)));
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0;
}

int usage() {
  std::cerr << "usage: escpos_png [--width DOTS] [--font FILE] INPUT OUTPUT.png\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned width = 576;
  std::optional<std::string> font_path;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--width" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), width);
      if (error != std::errc{} || end != text.data() + text.size()) {
        return usage();
      }
    } else if (arg == "--font" && i + 1 < argc) {
      font_path = argv[++i];
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2 || width == 0 || width > 4096) {
    return usage();
  }

  std::string input;
  if (files[0] == "-") {
    input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    auto read = zelmo::read_file(files[0]);
    if (!read) {
      std::cerr << "cannot read " << files[0] << ": " << read.error().message() << "\n";
      return 1;
    }
    input = std::move(*read);
  }

  // A monospaced face looks most like the printer's own characters.
  auto face = zelmo::load_raster_font(
      font_path.value_or("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
  if (!face && !font_path) {
    face = zelmo::load_raster_font();
  }
  if (!face) {
    std::cerr << face.error() << "\n";
    return 1;
  }

  Printer printer(width, *face);
  printer.run(input);
  if (!write_png(printer.canvas(), files[1])) {
    std::cerr << "cannot write " << files[1] << "\n";
    return 1;
  }
  return 0;
}
