#pragma once

// Pictures for the printer: a page of dots, TrueType text with per-character fallback faces,
// QR codes, pasted 1-bit bitmaps and the two ESC/POS raster encodings. Everything runs on the
// caller's thread; the only shared state is the pair of bundled fallback faces.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/escpos/raster_command.hpp"

namespace zelmo {

// One pasted bitmap, and one block of a page sent to the printer, is at most this tall: about
// a metre of paper at 203 dpi, far more than any logo, so a taller one means a broken image.
inline constexpr std::size_t kMaxRasterRows = 8000;

// Pages of any height are sent as blocks of at most this many rows: whole 24-row bands within
// the limit above.
inline constexpr std::size_t kRasterBlockRows = kMaxRasterRows / 24 * 24;

// The dot width of a page on paper with `mm` of printable width at `dpi`: the nearest whole
// number of bytes, so 48 mm gives 384 or 344 dots and 72 mm 576 or 512 at 203 or 180 dpi.
unsigned raster_page_width(unsigned mm, unsigned dpi);

// One page being drawn. Dots are packed eight to a byte, leftmost dot in the most significant
// bit, so a row is already in the shape both raster commands send. The page only grows.
class RasterCanvas {
 public:
  explicit RasterCanvas(unsigned width);

  unsigned width() const { return width_; }
  std::size_t rows() const { return rows_; }
  std::size_t bytes_per_row() const { return bytes_per_row_; }

  void ensure_rows(std::size_t n);
  void add_blank_rows(std::size_t n);

  // Callers only set dots inside the page.
  void set_dot(std::size_t row, unsigned x) {
    bits_[row * bytes_per_row_ + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
  }
  bool dot(std::size_t row, unsigned x) const {
    return (bits_[row * bytes_per_row_ + x / 8] >> (7 - x % 8)) & 1u;
  }
  std::span<const std::uint8_t> row_bytes(std::size_t row) const {
    return {bits_.data() + row * bytes_per_row_, bytes_per_row_};
  }
  // Rows [first, first + count), one after another.
  std::span<const std::uint8_t> rows_bytes(std::size_t first, std::size_t count) const {
    return {bits_.data() + first * bytes_per_row_, count * bytes_per_row_};
  }

  // A row of dots at x = 8, 11, 14, ... between `before` and `after` blank rows.
  void dotted_rule(std::size_t before, std::size_t after);

 private:
  unsigned width_;
  std::size_t bytes_per_row_;
  std::size_t rows_ = 0;
  std::vector<std::uint8_t> bits_;
};

// One parsed font face. Faces may be shared between threads (the fallback faces are); every
// use of the underlying parser takes the face's own lock.
class FontFace {
 public:
  struct Impl;
  explicit FontFace(std::unique_ptr<Impl> impl);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  bool has_char(char32_t cp) const;

  // One glyph rasterised at px pixels per em: the bitmap's left column relative to the pen,
  // its bottom edge above the baseline, its size, the advance and 0-255 coverage, top row first.
  struct Glyph {
    int xmin = 0;
    int ymin = 0;
    unsigned width = 0;
    unsigned height = 0;
    float advance = 0;
    std::vector<std::uint8_t> coverage;
  };
  // Glyph index 0 (the missing-glyph shape) when the face has no glyph for cp.
  Glyph render(char32_t cp, float px) const;

 private:
  std::unique_ptr<Impl> impl_;
};

using SharedFontFace = std::shared_ptr<const FontFace>;

// The fixed system font paths, searched in this order.
extern const std::array<std::string_view, 16> kSystemFontCandidates;

// The first candidate that reads, parses and has U+04E8, or "no usable font for raster
// printing. Tried: ..." listing why each one failed.
Result<SharedFontFace, std::string> load_raster_font(std::optional<std::string_view> path = {});
Result<SharedFontFace, std::string> search_raster_fonts(std::span<const std::string_view> paths);

// Parses a face from bytes held elsewhere for the life of the face (face 0 of the file).
Result<SharedFontFace, std::string> parse_font_memory(std::span<const std::uint8_t> bytes,
                                                      long face_index = 0);

// The bundled faces that parsed, Simplified Chinese first, then Korean. Parsed once per process
// on first use; an empty list when the program was built without them.
const std::vector<SharedFontFace>& fallback_fonts();

// A drawing context: a primary face, the fallbacks tried for characters it lacks and a size.
// Rasterised glyphs are kept for the context's life, so a context is not shared between threads.
class RasterFont {
 public:
  RasterFont(SharedFontFace primary, std::vector<SharedFontFace> fallbacks, float px);

  const SharedFontFace& primary() const { return primary_; }
  const std::vector<SharedFontFace>& fallbacks() const { return fallbacks_; }
  float px() const { return px_; }

  unsigned line_height() const;
  int baseline_offset() const;

  // The primary face when it has cp, else the first fallback that does, else the primary face
  // (which then draws its missing-glyph shape).
  const FontFace& font_for(char32_t cp) const;

  // Sum of the advances, rounded up to a whole dot.
  unsigned measure_text(std::string_view text) const;

  // Draws text with its line's top at y and returns the line height; the canvas then has at
  // least y + line height rows. Glyph parts outside the page are cut off.
  unsigned draw_text(RasterCanvas& canvas, std::string_view text, unsigned x, std::size_t y,
                     bool bold) const;

 private:
  struct CachedGlyph {
    int xmin;
    int top;  // rows above the baseline of the bitmap's top edge
    unsigned width;
    unsigned height;
    float advance;
    std::vector<std::uint8_t> ink;  // one byte per pixel, 1 where coverage passes the threshold
  };
  const CachedGlyph& glyph(char32_t cp) const;

  SharedFontFace primary_;
  std::vector<SharedFontFace> fallbacks_;
  float px_;
  mutable std::unordered_map<char32_t, CachedGlyph> glyphs_;
};

// Draws a QR code (level M, 4-module quiet zone) at the bottom of the page, centred unless x is
// given, and returns its size in dots including the quiet zone.
Result<unsigned, std::string> draw_qr(RasterCanvas& canvas, std::string_view data, unsigned module,
                                      std::optional<unsigned> x = {});

// Pastes a base64 1-bit bitmap `width` dots wide at the bottom of the page from column x and
// returns its height in rows. Rows are always read at the stride of `width`; dots past the
// page's right edge, and past the first `clip` columns of the image when given, are cut off.
Result<std::size_t, std::string> paste_bitmap(RasterCanvas& canvas, std::string_view base64_text,
                                              unsigned width, unsigned x,
                                              std::optional<unsigned> clip = {});

// The page as GS v 0 or ESC * bands of 24 rows, in blocks of kRasterBlockRows; ESC * frames
// each block with the 24-dot line spacing and the default spacing after it.
Result<std::string, std::string> raster_to_escpos(const RasterCanvas& canvas,
                                                  RasterCommand command);
// The same bytes appended to `out`, which is grown once to hold them; on failure `out` may
// hold part of them.
Result<void, std::string> append_escpos(const RasterCanvas& canvas, RasterCommand command,
                                        std::string& out);
// How many bytes the page's ESC/POS takes.
std::size_t escpos_size(const RasterCanvas& canvas, RasterCommand command);

// A printable job of one bitmap: initialise, the picture, three line feeds and an optional cut.
struct RenderedImage {
  std::string bytes;
  std::size_t rows = 0;
};
Result<RenderedImage, std::string> render_image(std::string_view base64_text, unsigned width,
                                                bool cut, RasterCommand command);

}  // namespace zelmo
