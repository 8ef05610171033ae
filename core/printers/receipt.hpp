#pragma once

// The customer receipt: the POS page's order, receipt settings and receipt content drawn as
// one picture per copy with the raster engine and returned as ESC/POS bytes, each copy ending
// with a cut. Every caption is fixed Mongolian text; amounts the POS sends are printed as they
// come, the item table computes its own.
//
// Rendering runs on the caller's thread and shares nothing but the raster engine's read-only
// fallback faces. A canvas and the font contexts drawing on it belong to one rendering.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/config/options.hpp"
#include "core/escpos/raster.hpp"
#include "core/order/order.hpp"
#include "core/order/receipt.hpp"

namespace zelmo {

// The page width in dots: 48 mm of printable width on 58 mm paper, 72 mm on any other.
unsigned receipt_page_width(const ReceiptConfig& config, Dpi dpi);

// The regular font's pixel size: the setting × 2.2 kept between 22 and 52, scaled from
// 203 dpi. A setting that is not a finite number takes the smallest size.
float receipt_font_px(float font_size, Dpi dpi);

// Where the rows and the item table's columns stand on a page, in dots.
struct ReceiptGeometry {
  unsigned width = 0;       // W
  unsigned right = 0;       // R = W − 8, where right-aligned texts end
  unsigned inner = 0;       // W − 16, the wrap width of most rows
  unsigned space = 0;       // S = w(" ")
  bool wide = false;        // 80 mm paper: the table has a price column
  unsigned price_edge = 0;  // P, where prices end
  unsigned qty_centre = 0;  // the quantity column's centre
  unsigned name_width = 0;  // what item names wrap to
};
ReceiptGeometry receipt_geometry(const RasterFont& regular, unsigned width);

// --- Rows, each drawn at the bottom of the page --------------------------------------------

// Nothing when the value is empty; else the label in bold at x 8 and the value wrapped to
// what is left of `width`, its first line beside the label, the others from x 8 below.
void draw_label_row(RasterCanvas& canvas, const RasterFont& font, std::string_view label,
                    std::string_view value, unsigned width);
// The same with the value in bold.
void draw_emphasis_row(RasterCanvas& canvas, const RasterFont& font, std::string_view label,
                       std::string_view value, unsigned width);
// One line of the item table: name at x 8, quantity centred on its column, price ending at P,
// total ending at R. Empty cells are skipped; the line is drawn even with no name.
void draw_table_row(RasterCanvas& canvas, const RasterFont& font, const ReceiptGeometry& geometry,
                    std::string_view name, std::string_view qty, std::string_view price,
                    std::string_view total, bool bold);
// Nothing when the value is empty; else the label at x 8 and the value ending 8 dots from the
// page's right edge.
void draw_amount_row(RasterCanvas& canvas, const RasterFont& font, std::string_view label,
                     std::string_view value, bool bold);
void draw_centred_row(RasterCanvas& canvas, const RasterFont& font, std::string_view text,
                      bool bold);

// --- The receipt ------------------------------------------------------------------------------

// Draws one copy top to bottom; the second copy (is_copy) is marked and has no VAT block.
// Fails only with the raster engine's text for a QR code that cannot be drawn.
Result<void, std::string> draw_receipt_page(RasterCanvas& canvas, const RasterFont& regular,
                                            const RasterFont& big, const Order& order,
                                            const ReceiptConfig& config,
                                            const ReceiptExtras& extras, bool is_copy);

// The whole job: ESC @ ESC a 0, then per copy the picture, three line feeds and a cut. Fails
// with the font search's text, a QR code's or the page height's; then nothing is printed.
Result<std::string, std::string> render_receipt(const Order& order, const ReceiptConfig& config,
                                                const ReceiptExtras& extras, Dpi dpi,
                                                RasterCommand command,
                                                std::optional<std::string_view> font_path = {});

}  // namespace zelmo
