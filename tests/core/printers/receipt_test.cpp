/*
 * Tests the raster receipt from its geometry and single rows up to whole pages and the finished
 * printer bytes. Most checks draw the expected rows on a canvas of their own, with the same font
 * and the row functions or plain text calls, and then look for those rows in the drawn page as an
 * image of '#' and '.' characters. Others remove a found block and compare the rest with a page
 * that never had it. The render tests decode the printer commands back into pictures and compare
 * them with the page drawn directly; QR codes are read back by a scanner.
 */
#include "core/printers/receipt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/logs/log.hpp"
#include "core/printers/receipt_text.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/escpos_raster.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/qr_scan.hpp"
#include "tests/support/windows_skip.hpp"

namespace zelmo {
namespace {

using test::DotImage;
using test::image_of;

// Pages and expected rows use this same font, so the comparisons test the layout and not the shape
// of the glyphs. Checks that need a text to wrap or overflow still depend on its widths and assert
// that first.
constexpr std::string_view kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Loaded once and shared by all tests. A failed load is reported here and leaves a null face. The
// load writes to the log, which matters to tests that count log lines.
const SharedFontFace& face() {
  static const SharedFontFace loaded = [] {
    auto f = load_raster_font(kDejaVu);
    EXPECT_TRUE(f.has_value()) << f.error();
    return f.value_or(nullptr);
  }();
  return loaded;
}

// The two contexts a receipt draws with, as render_receipt builds them.
struct Fonts {
  RasterFont regular;
  RasterFont big;
  // For a font size of 10 at 203 dpi this gives 22 px for regular and 22 * 1.45 = 31.9 px for big.
  explicit Fonts(const ReceiptConfig& config, Dpi dpi = Dpi::dpi203)
      : regular(face(), fallback_fonts(), receipt_font_px(config.font_size, dpi)),
        big(face(), fallback_fonts(), receipt_font_px(config.font_size, dpi) * 1.45f) {}
};

// 58 mm paper, which gives a page 384 dots wide at 203 dpi, without a price column.
ReceiptConfig narrow() {
  ReceiptConfig config;
  config.size = 58;
  return config;
}

// The number 42 and the creation time are fixed because the expected rows below spell them out.
// The table name stays unset.
Order order_of(std::vector<OrderItem> items) {
  Order order;
  order.id = "o-1";
  order.number = "42";
  order.created_at = "2026-03-07 12:30";
  order.items = std::move(items);
  return order;
}

using test::item;

// Three at 1500, so the item row and the totals row both show quantity 3 and amount 4,500.
Order sample_order() {
  return order_of({item("Бууз", 3, 1500)});
}

// Draws one page without printer commands and without the blank rows that render_receipt adds
// below each copy. A drawing error fails the test but still returns what was drawn, so the caller
// goes on to its own checks.
DotImage page(const Order& order, const ReceiptConfig& config, const ReceiptExtras& extras,
              bool is_copy = false, Dpi dpi = Dpi::dpi203) {
  const Fonts fonts(config, dpi);
  RasterCanvas canvas(receipt_page_width(config, dpi));
  auto drawn = draw_receipt_page(canvas, fonts.regular, fonts.big, order, config, extras, is_copy);
  EXPECT_TRUE(drawn.has_value()) << drawn.error();
  return image_of(canvas);
}

// What one row draws on a fresh page of the given width.
DotImage block(unsigned width, const std::function<void(RasterCanvas&)>& draw) {
  RasterCanvas canvas(width);
  draw(canvas);
  return image_of(canvas);
}

DotImage text_block(unsigned width, const RasterFont& font, std::string_view text, unsigned x,
                    bool bold) {
  return block(width, [&](RasterCanvas& c) { font.draw_text(c, text, x, 0, bold); });
}

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The first row at or after `from` where the block's rows stand in the page.
std::size_t find_block(const DotImage& page, const DotImage& block, std::size_t from = 0) {
  const std::size_t h = block.rows.size();
  for (std::size_t r = from; h > 0 && r + h <= page.rows.size(); ++r) {
    if (std::equal(block.rows.begin(), block.rows.end(), page.rows.begin() + r)) {
      return r;
    }
  }
  return npos;
}

// Each named block is found below the one before it.
void expect_in_order(const DotImage& page,
                     const std::vector<std::pair<std::string, DotImage>>& blocks) {
  std::size_t from = 0;
  for (const auto& [name, b] : blocks) {
    const std::size_t at = find_block(page, b, from);
    // The assertion leaves this helper only; the calling test carries on after a failure.
    ASSERT_NE(at, npos) << "not found below row " << from << ": " << name;
    // Continuing below the match means that equal blocks need a separate occurrence each.
    from = at + b.rows.size();
  }
}

// The page without rows [at, at + n).
DotImage without_rows(DotImage image, std::size_t at, std::size_t n) {
  image.rows.erase(image.rows.begin() + static_cast<std::ptrdiff_t>(at),
                   image.rows.begin() + static_cast<std::ptrdiff_t>(at + n));
  return image;
}

// Columns [x0, x1) of rows [y0, y1).
DotImage crop(const DotImage& image, std::size_t y0, std::size_t y1, unsigned x0, unsigned x1) {
  DotImage out{x1 - x0, {}};
  for (std::size_t r = y0; r < y1; ++r) {
    out.rows.push_back(r < image.rows.size() ? image.rows[r].substr(x0, x1 - x0)
                                             : std::string(x1 - x0, '.'));
  }
  return out;
}

// The pictures of a job read back: ESC @ ESC a 0, then per copy GS v 0 bands, LF LF LF, cut.
std::vector<DotImage> copies_of(std::string_view bytes, unsigned width) {
  std::vector<DotImage> copies;
  // The length is given because the sequence ends in a zero byte, at which a plain literal would
  // be cut off.
  EXPECT_TRUE(bytes.starts_with(std::string_view("\x1b\x40\x1b\x61\x00", 5)));
  std::size_t pos = 5;
  const std::string_view end("\n\n\n\x1d\x56\x41\x00", 7);
  const std::size_t bpr = (width + 7) / 8;
  // Stops after four pictures, more than the tests expect; unread bytes then fail the position
  // check at the end.
  while (pos < bytes.size() && copies.size() < 4) {
    const std::size_t start = pos;
    while (bytes.substr(pos, 4) == std::string_view("\x1d\x76\x30\x00", 4)) {
      // Bytes 6 and 7 of the 8-byte header hold the row count, low byte first: 44 and 1 mean 44 +
      // 256 = 300 rows. Without the casts a byte of 0x80 or more could turn negative and spoil the
      // sum.
      const std::size_t rows = static_cast<unsigned char>(bytes[pos + 6]) |
                               static_cast<unsigned char>(bytes[pos + 7]) << 8;
      pos += 8 + rows * bpr;
    }
    // All bands of one copy are decoded together, so a page split into several bands comes back as
    // one picture.
    auto image = test::decode_gs_v0(bytes.substr(start, pos - start), width);
    EXPECT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(bytes.substr(pos, end.size()), end) << "copy " << copies.size();
    pos += end.size();
    copies.push_back(image.value_or(DotImage{}));
  }
  EXPECT_EQ(pos, bytes.size());
  return copies;
}

TEST(ReceiptGeometry, WidthsEdgesAndColumnsPerPaper) {
  struct Case {
    std::uint32_t size;
    Dpi dpi;
    unsigned width;
    unsigned right;
    bool wide;
  } cases[] = {
      {58, Dpi::dpi203, 384, 376, false}, {58, Dpi::dpi180, 344, 336, false},
      {80, Dpi::dpi203, 576, 568, true},  {80, Dpi::dpi180, 512, 504, true},
      {76, Dpi::dpi203, 576, 568, true},  // anything but 58 is the 72 mm page
  };
  // The margin is 8 dots on both sides: 384 gives a right edge of 376 and an inner width of 368.
  for (const Case& c : cases) {
    ReceiptConfig config;
    config.size = c.size;
    const Fonts fonts(config, c.dpi);
    const RasterFont& f = fonts.regular;
    ASSERT_EQ(receipt_page_width(config, c.dpi), c.width);
    const ReceiptGeometry g = receipt_geometry(f, c.width);
    EXPECT_EQ(g.right, c.right);
    EXPECT_EQ(g.inner, c.width - 16);
    EXPECT_EQ(g.wide, c.wide);
    // One amount column is as wide as "000,000.00" and a space. Wide paper takes two off the right
    // edge, for total and price, and narrow paper one. With a column of 100 dots, the quantity
    // column would end at 568 - 200 = 368 on wide paper and at 376 - 100 = 276 on narrow.
    const unsigned a = f.measure_text("000,000.00") + f.measure_text(" ");
    const unsigned p = c.right - a;
    const unsigned q = (c.wide ? p : c.right) - a;
    EXPECT_EQ(g.price_edge, p);
    EXPECT_EQ(g.qty_centre, q - f.measure_text("000") / 2);
    // The name runs from the margin of 8 to one space before the three-digit quantity column.
    EXPECT_EQ(g.name_width, q - f.measure_text(" ") - f.measure_text("000") - 8);

    // A table row: the name at the margin, the quantity centred on its column, the price
    // ending at P and the total at R.
    const DotImage row = block(c.width, [&](RasterCanvas& canvas) {
      draw_table_row(canvas, f, g, "Бууз", "3", "1,500.00", "4,500.00", false);
    });
    const DotImage expected = block(c.width, [&](RasterCanvas& canvas) {
      f.draw_text(canvas, "Бууз", 8, 0, false);
      f.draw_text(canvas, "3", g.qty_centre - f.measure_text("3") / 2, 0, false);
      f.draw_text(canvas, "1,500.00", p - f.measure_text("1,500.00"), 0, false);
      f.draw_text(canvas, "4,500.00", c.right - f.measure_text("4,500.00"), 0, false);
    });
    EXPECT_EQ(row, expected) << c.width;

    // On the page, no table ink passes R; the narrow head has no price caption.
    const DotImage receipt = page(sample_order(), config, {}, false, c.dpi);
    for (const std::string& r : receipt.rows) {
      // The search begins one column past R, so ink in column R itself is accepted.
      EXPECT_EQ(r.find('#', c.right + 1), std::string::npos) << c.width;
    }
    const DotImage head = block(c.width, [&](RasterCanvas& canvas) {
      draw_table_row(canvas, f, g, "Бараа", "Тоо", c.wide ? "Үнэ" : "", "Дүн", true);
    });
    const std::size_t at = find_block(receipt, head);
    ASSERT_NE(at, npos) << c.width;
    if (!c.wide) {
      const unsigned una_x = p - f.measure_text("Үнэ");
      const DotImage una = text_block(c.width, f, "Үнэ", una_x, true);
      EXPECT_EQ(find_block(receipt, una), npos);
    }
    // The item row, with the price only on wide paper.
    const DotImage item_row = block(c.width, [&](RasterCanvas& canvas) {
      draw_table_row(canvas, f, g, "Бууз", "3", c.wide ? "1,500.00" : "", "4,500.00", false);
    });
    // Starting at the head's row makes sure that the item stands below it.
    EXPECT_NE(find_block(receipt, item_row, at), npos) << c.width;
  }
}

TEST(ReceiptGeometry, FontSizeClamps) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float size;
    Dpi dpi;
    float px;
  } cases[] = {
      {10.0f, Dpi::dpi203, 22.0f},
      {0.0f, Dpi::dpi203, 22.0f},
      {-5.0f, Dpi::dpi203, 22.0f},
      {12.0f, Dpi::dpi203, 26.4f},
      {30.0f, Dpi::dpi203, 52.0f},
      {std::nanf(""), Dpi::dpi203, 22.0f},
      {inf, Dpi::dpi203, 22.0f},
      {-inf, Dpi::dpi203, 22.0f},
      {10.0f, Dpi::dpi180, 180.0f * 22.0f / 203.0f},
      {30.0f, Dpi::dpi180, 180.0f * 52.0f / 203.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(receipt_font_px(c.size, c.dpi), c.px, 1e-4) << c.size;
  }
}

TEST(ReceiptRows, LabelAmountAndCentredRows) {
  const Fonts fonts{ReceiptConfig{}};
  const RasterFont& f = fonts.regular;
  const unsigned lh = f.line_height();
  const std::string label = "Хаяг : ";
  const unsigned lw = f.measure_text(label);
  const std::string value = "Чингисийн өргөн чөлөө 15, Улаанбаатар хот";
  const unsigned width = 300;
  // The value starts 2 dots after the label, and that narrower width applies to all its lines,
  // even those that continue at the margin. The assertion below makes sure that there is such a
  // line to check.
  const auto lines = wrap_pixels(f, value, width - lw - 2);
  ASSERT_GE(lines.size(), 2u);
  for (bool emphasis : {false, true}) {
    const DotImage drawn = block(576, [&](RasterCanvas& c) {
      (emphasis ? draw_emphasis_row : draw_label_row)(c, f, label, value, width);
    });
    const DotImage expected = block(576, [&](RasterCanvas& c) {
      // The label is bold in both kinds of row; emphasis makes just the value bold.
      f.draw_text(c, label, 8, 0, true);
      f.draw_text(c, lines[0], lw + 10, 0, emphasis);
      for (std::size_t i = 1; i < lines.size(); ++i) {
        f.draw_text(c, lines[i], 8, i * lh, emphasis);
      }
    });
    EXPECT_EQ(drawn, expected);
  }
  const DotImage amount =
      block(576, [&](RasterCanvas& c) { draw_amount_row(c, f, "Төлөх дүн : ", "12,000", true); });
  const DotImage amount_expected = block(576, [&](RasterCanvas& c) {
    f.draw_text(c, "Төлөх дүн : ", 8, 0, true);
    // Amounts are right-aligned: the text ends at 568, the width of 576 less the margin of 8.
    f.draw_text(c, "12,000", 568 - f.measure_text("12,000"), 0, true);
  });
  EXPECT_EQ(amount, amount_expected);
  const DotImage centred =
      block(576, [&](RasterCanvas& c) { draw_centred_row(c, f, "Баярлалаа", false); });
  EXPECT_EQ(centred,
            text_block(576, f, "Баярлалаа", (576 - f.measure_text("Баярлалаа")) / 2, false));
  // Empty values draw nothing at all.
  EXPECT_EQ(block(576, [&](RasterCanvas& c) { draw_label_row(c, f, label, "", width); }).rows,
            std::vector<std::string>{});
  EXPECT_EQ(block(576, [&](RasterCanvas& c) { draw_amount_row(c, f, "x", "", true); }).rows,
            std::vector<std::string>{});
  // A table row with no name still takes its line.
  const ReceiptGeometry g = receipt_geometry(f, 576);
  EXPECT_EQ(block(576, [&](RasterCanvas& c) { draw_table_row(c, f, g, "", "", "", "", false); })
                .rows.size(),
            lh);
}

// Every line of a text wrapped to the width and centred, as the bottom blocks draw them.
std::vector<std::pair<std::string, DotImage>> centred_lines(unsigned width, const RasterFont& f,
                                                            std::string_view text, bool bold) {
  std::vector<std::pair<std::string, DotImage>> out;
  // 16 is the margin of 8 on both sides. Each line is paired with its text, which names it in a
  // failure message.
  for (const std::string& line : wrap_pixels(f, text, width - 16)) {
    out.emplace_back(line,
                     block(width, [&](RasterCanvas& c) { draw_centred_row(c, f, line, bold); }));
  }
  return out;
}

using test::full_extras;

// Switches on the optional blocks and sets an info text with one entity that is decoded, one that
// prints as written, and a line break.
ReceiptConfig full_config(ReceiptConfig config) {
  config.payment_method = true;
  config.delivery_qr = true;
  config.info = "Wi-Fi: cafe&amp;guest<br/>Open 9&ndash;21";
  return config;
}

TEST(ReceiptPage, EveryBlockInOrderOnNarrowPaper) {
  ZELMO_SKIP_ON_WINDOWS("reads the QR codes back with zbar, which is not built for Windows");
  const ReceiptConfig config = full_config(narrow());
  const ReceiptExtras extras = full_extras();
  Order order = sample_order();
  order.table_name = "Ширээ 5";
  const Fonts fonts(config);
  const RasterFont& f = fonts.regular;
  const unsigned w = 384;
  const unsigned inner = 368;
  const ReceiptGeometry g = receipt_geometry(f, w);
  // These helpers pair a row with its label. expect_in_order prints the label on failure, and the
  // copy check below uses it to pick out the rows of the VAT block.
  auto label = [&](std::string_view l, std::string_view v) {
    return std::pair{std::string(l),
                     block(w, [&](RasterCanvas& c) { draw_label_row(c, f, l, v, inner); })};
  };
  auto emphasis = [&](std::string_view l, std::string_view v) {
    return std::pair{std::string(l),
                     block(w, [&](RasterCanvas& c) { draw_emphasis_row(c, f, l, v, inner); })};
  };
  auto amount = [&](std::string_view l, std::string_view v, bool bold) {
    return std::pair{std::string(l),
                     block(w, [&](RasterCanvas& c) { draw_amount_row(c, f, l, v, bold); })};
  };
  auto centred = [&](const RasterFont& font, std::string_view t, bool bold) {
    return std::pair{std::string(t),
                     block(w, [&](RasterCanvas& c) { draw_centred_row(c, font, t, bold); })};
  };
  // The order of this list is the order required on the paper. On narrow paper the price cells are
  // empty, so the item row shows only quantity and total. The label for card payment occurs twice,
  // once under the discount and once under the paid amount, and is told apart by its amount and
  // place.
  std::vector<std::pair<std::string, DotImage>> blocks = {
      label("Код : ", "E12"),
      label("Эхний үлдэгдэл : ", "50,000"),
      label("Эцсийн үлдэгдэл : ", "45,500"),
      label("Утас : ", "99112233"),
      label("Хаяг : ", "Сүхбаатар дүүрэг"),
      centred(fonts.big, "Зэлмо ресторан", true),
      {"number and table", block(w,
                                 [&](RasterCanvas& c) {
                                   fonts.big.draw_text(c, "Дугаар: 42", 8, 0, true);
                                   fonts.big.draw_text(c, "Ширээ 5",
                                                       w - 8 - fonts.big.measure_text("Ширээ 5"), 0,
                                                       true);
                                 })},
      label("Огноо : ", "2026-03-07 12:30"),
      label("Хэвлэсэн цаг : ", "2026-03-07 12:31"),
      label("Терминал дугаар: ", "T-07"),
      label("Захиалгын дугаар : ", "A-1042"),
      label("Суваг : ", "Зааланд"),
      label("ДДТД : ", "000123456789"),
      label("Ажилтан : ", "Сараа"),
      {"buyer", text_block(w, f, "Худалдан авагч", 8, true)},
      label("ТТД : ", "5123456"),
      label("Байгууллагын нэр : ", "Монгол ХХК"),
      emphasis("Нэр : ", "Бат"),
      emphasis("Утасны дугаар : ", "88001122"),
      emphasis("Хаяг : ", "3-р хороо"),
      label("Хүргүүлэх цаг : ", "18:30"),
      label("Тэмдэглэл : ", "Халуун"),
      {"head",
       block(w,
             [&](RasterCanvas& c) { draw_table_row(c, f, g, "Бараа", "Тоо", "", "Дүн", true); })},
      {"item", block(w,
                     [&](RasterCanvas& c) {
                       draw_table_row(c, f, g, "Бууз", "3", "", "4,500.00", false);
                     })},
      {"totals",
       block(w, [&](RasterCanvas& c) { draw_table_row(c, f, g, "", "3", "", "4,500.00", false); })},
      amount("Хөнгөлөлт ", "500", true),
      amount("   Карт", "300", false),
      amount("   Купон", "200", false),
      amount("Урамшуулал ", "100", true),
      amount("Хураамж: ", "1,000", true),
      amount("   Хүргэлт:", "1,000", false),
      amount("   НӨАТ : ", "409", false),
      amount("   НХАТ : ", "41", false),
      amount("Төлөх дүн : ", "4,900", true),
      amount("Төлсөн дүн : ", "5,000", true),
      amount("   Карт", "3,000", false),
      amount("   Бэлэн", "2,000", false),
      centred(f, "Сугалааны No : AB 1234", true),
      centred(f, "Бүртгэх дүн : 4,900", true),
      centred(fonts.big, "Хүргэлт", true),
      centred(fonts.big, "DLV-8842", true),
  };
  for (std::string_view text : {"Халбага, сэрээ, сальфетка: АВНА", "Хүргэх цаг : 18:30",
                                "Та QR code-ыг уншуулж хүргэлтээ баталгаажуулна уу"}) {
    // These texts may be wider than the page, so each wrapped line is looked for as a block of its
    // own.
    for (auto& line : centred_lines(w, f, text, true)) {
      blocks.push_back(std::move(line));
    }
  }
  for (std::string_view text :
       {"Wi-Fi: cafe&guest", "Open 9&ndash;21", "Та дахин ирж үйлчлүүлээрэй", "Баярлалаа"}) {
    blocks.push_back(centred(f, text, false));
  }
  const DotImage first = page(order, config, extras);
  expect_in_order(first, blocks);
  // The employee rows come first, right under the top margin.
  EXPECT_EQ(find_block(first, blocks[0].second), 8u);
  const std::vector<std::string> codes = test::scan_qr_codes(first);
  // Compared as multisets because the order in which the scanner reports the codes does not
  // matter.
  EXPECT_EQ(std::multiset<std::string>(codes.begin(), codes.end()),
            (std::multiset<std::string>{extras.vat_data, extras.delivery_code}));

  // The second copy is marked under the employee rows and has no VAT block.
  const DotImage second = page(order, config, extras, true);
  const auto mark = centred(f, "ХУУЛБАР", true);
  EXPECT_EQ(find_block(first, mark.second), npos);
  // The first three blocks are the employee rows; the copy mark belongs right after them, before
  // the phone.
  std::vector<std::pair<std::string, DotImage>> copy_blocks(blocks.begin(), blocks.begin() + 3);
  copy_blocks.push_back(mark);
  copy_blocks.insert(copy_blocks.end(), blocks.begin() + 3, blocks.end());
  // The lottery and registered amount rows stand with the VAT code, which a copy does not carry,
  // so they are taken off the expected list.
  std::erase_if(copy_blocks, [](const auto& b) {
    return b.first.starts_with("Сугалааны") || b.first.starts_with("Бүртгэх");
  });
  expect_in_order(second, copy_blocks);
  EXPECT_EQ(test::scan_qr_codes(second), std::vector<std::string>{extras.delivery_code});
}

// Where a QR code drawn at x 8 starts: its first dark row is the finder pattern's top edge,
// 7 modules of 5 dots from column 8 + 20, four modules below the code's top.
std::size_t qr_top(const DotImage& image, std::size_t from) {
  // Seven modules of 5 dots make 35 dark dots. They start at 28: the code's x of 8 plus a quiet
  // zone of 4 modules, 20 dots.
  const std::string finder(35, '#');
  for (std::size_t r = from; r < image.rows.size(); ++r) {
    if (image.rows[r].compare(28, 35, finder) == 0) {
      // Goes back over the 20 quiet rows to the top of the code. The match must lie at row 20 or
      // lower down, or the unsigned result would wrap; the callers start at 60 and beyond.
      return r - 20;
    }
  }
  return npos;
}

TEST(ReceiptPage, WidePaperTextsStandBesideLogoAndCodes) {
  ZELMO_SKIP_ON_WINDOWS("reads the QR codes back with zbar, which is not built for Windows");
  ReceiptConfig config = full_config(ReceiptConfig{});
  config.logo = true;
  ReceiptExtras extras = full_extras();
  // A note with employee data would put its rows on top and push the logo down from row 8.
  extras.note.clear();
  extras.lottery = "   ";  // blank: its line is dropped
  // A 100-dot logo of 40 rows with a different pattern in every row.
  std::string bitmap;
  // 100 dots need 13 bytes a row, with the last 4 bits unused. Byte b of row r is r * 37 + b * 11,
  // so row 1 starts with 37, 48, 59. Because the rows differ, reading with a wrong row length
  // would show up at once.
  for (int r = 0; r < 40; ++r) {
    for (int b = 0; b < 13; ++b) {
      bitmap.push_back(static_cast<char>((r * 37 + b * 11) & 0xFF));
    }
  }
  extras.logo = base64::encode(bitmap);
  extras.logo_width = 100;
  const Fonts fonts(config);
  const RasterFont& f = fonts.regular;
  const unsigned w = 576;
  const unsigned lh = f.line_height();
  const DotImage image = page(sample_order(), config, extras);

  // The logo at (8, 8), read at 13 bytes a row; the phone beside it.
  for (std::size_t r = 0; r < 40; ++r) {
    std::string expected;
    for (unsigned k = 0; k < 100; ++k) {
      // The highest bit is the leftmost dot: dot 9 is bit 6 of byte 1.
      expected.push_back((bitmap[r * 13 + k / 8] >> (7 - k % 8)) & 1 ? '#' : '.');
    }
    ASSERT_EQ(image.rows[8 + r].substr(8, 100), expected) << r;
    ASSERT_EQ(image.rows[8 + r].substr(0, 8), std::string(8, '.'));
  }
  // The text beside the logo starts after the logo's 100 dots, two spaces and the margin of 8.
  const unsigned text_x = 100 + f.measure_text("  ") + 8;
  const unsigned lw = f.measure_text("Утас : ");
  const DotImage phone = block(w, [&](RasterCanvas& c) {
    f.draw_text(c, "Утас : ", text_x, 0, true);
    f.draw_text(c, "99112233", text_x + lw + 2, 0, false);
  });
  // Just the part right of text_x is compared, as the logo fills the same rows further left.
  EXPECT_EQ(crop(image, 8, 8 + lh, text_x, w), crop(phone, 0, lh, text_x, w));

  // The VAT code at x 8, and beside it only the registered amount, one line below its top.
  RasterCanvas scratch(w);
  // Drawn on a canvas of its own to get the expected dots and the code's side length, quiet zone
  // included.
  const unsigned s = draw_qr(scratch, extras.vat_data, 5, 8u).value();
  // The logo ends at row 48, so a search from row 60 cannot take its pattern for a finder.
  const std::size_t vat_top = qr_top(image, 60);
  ASSERT_NE(vat_top, npos);
  EXPECT_EQ(crop(image, vat_top, vat_top + s, 0, s + 8), crop(image_of(scratch), 0, s, 0, s + 8));
  const unsigned x0 = s + f.measure_text(" ") + 8;
  // The image without rows stands for blank paper: the first line beside the code must be empty.
  EXPECT_EQ(crop(image, vat_top, vat_top + lh, x0, w), crop(DotImage{w, {}}, 0, lh, 0, w - x0));
  const DotImage registered = text_block(w, f, "Бүртгэх дүн : 4,900", x0, true);
  // The registered amount takes the first text line, one line height below the code's top. The
  // blank lottery number leaves no gap above it.
  EXPECT_EQ(crop(image, vat_top + lh, vat_top + 2 * lh, x0, w), crop(registered, 0, lh, x0, w));

  // The delivery code: its text centred under it, the first text one line below its top.
  RasterCanvas scratch2(w);
  const unsigned s2 = draw_qr(scratch2, extras.delivery_code, 5, 8u).value();
  // Starts below the VAT code, whose finder pattern would otherwise be found again.
  const std::size_t top = qr_top(image, vat_top + s);
  ASSERT_NE(top, npos);
  const unsigned d0 = s2 + f.measure_text(" ") + 8;
  const DotImage cutlery = text_block(w, f, "Халбага, сэрээ, сальфетка: АВНА", d0, true);
  EXPECT_EQ(crop(image, top + lh, top + 2 * lh, d0, w), crop(cutlery, 0, lh, d0, w));
  const DotImage time = text_block(w, f, "Хүргэх цаг : 18:30", d0, true);
  // The cutlery line fills the second line height below the top, and half a line of space follows
  // before the time.
  const std::size_t time_y = top + 2 * lh + lh / 2;
  EXPECT_EQ(crop(image, time_y, time_y + lh, d0, w), crop(time, 0, lh, d0, w));
  // The code goes below the QR code and the texts beside it, whichever ends lower: here the
  // texts, whose last line would otherwise be drawn over. Centred under the QR code it would
  // start left of the margin, so it starts at the margin.
  const long centred_x = s2 / 2 + 8 - static_cast<long>(fonts.big.measure_text("DLV-8842") / 2);
  ASSERT_LT(centred_x, 8);
  const unsigned code_x = 8;
  const DotImage code = text_block(w, fonts.big, "DLV-8842", code_x, true);
  const unsigned big_lh = fonts.big.line_height();
  const std::vector<std::string> note =
      wrap_pixels(f, "Та QR code-ыг уншуулж хүргэлтээ баталгаажуулна уу", w - 8 - d0);
  // After the time line come half a line of space and the wrapped note. The assertion below
  // confirms that the texts end lower than the QR code, the case tested here.
  const std::size_t texts_end = time_y + lh + lh / 2 + note.size() * lh;
  ASSERT_GT(texts_end, top + s2);
  EXPECT_EQ(crop(image, texts_end, texts_end + big_lh, 0, w), crop(code, 0, big_lh, 0, w));

  const std::vector<std::string> codes = test::scan_qr_codes(image);
  EXPECT_EQ(std::multiset<std::string>(codes.begin(), codes.end()),
            (std::multiset<std::string>{extras.vat_data, extras.delivery_code}));
}

TEST(ReceiptPage, EmptyValuesLeaveNoLine) {
  const ReceiptConfig config;
  const Fonts fonts(config);
  const RasterFont& f = fonts.regular;
  const Order order = sample_order();
  // The page with no optional value set. Each case adds one value to it, so the only difference
  // must be that value's own line.
  const DotImage base = page(order, config, {});
  struct Case {
    std::string name;
    std::function<void(ReceiptExtras&)> set;
    std::function<void(RasterCanvas&)> line;
  };
  auto label = [&](std::string l, std::string v) {
    // The texts are copied into the inner function because they are parameters that end with the
    // outer call, while the font lives as long as the cases.
    return [&f, l, v](RasterCanvas& c) { draw_label_row(c, f, l, v, 560); };
  };
  auto amount = [&](std::string l, std::string v, bool bold) {
    return [&f, l, v, bold](RasterCanvas& c) { draw_amount_row(c, f, l, v, bold); };
  };
  const Case cases[] = {
      {"branch", [](ReceiptExtras& e) { e.branch_name = "Зэлмо"; },
       [&](RasterCanvas& c) { draw_centred_row(c, fonts.big, "Зэлмо", true); }},
      {"printed", [](ReceiptExtras& e) { e.printed_at = "12:31"; },
       label("Хэвлэсэн цаг : ", "12:31")},
      {"terminal", [](ReceiptExtras& e) { e.terminal_code = "T1"; },
       label("Терминал дугаар: ", "T1")},
      {"order number", [](ReceiptExtras& e) { e.order_number = "1042"; },
       label("Захиалгын дугаар : ", "1042")},
      {"channel", [](ReceiptExtras& e) { e.channel = "Web"; }, label("Суваг : ", "Web")},
      {"bill", [](ReceiptExtras& e) { e.vat_bill_id = "0001"; }, label("ДДТД : ", "0001")},
      {"cashier", [](ReceiptExtras& e) { e.cashier = "Сараа"; }, label("Ажилтан : ", "Сараа")},
      {"comment", [](ReceiptExtras& e) { e.order_comment = "Хурдан"; },
       label("Тэмдэглэл : ", "Хурдан")},
      {"discount", [](ReceiptExtras& e) { e.discount = "500"; }, amount("Хөнгөлөлт ", "500", true)},
      {"vat", [](ReceiptExtras& e) { e.vat_amount = "409"; }, amount("   НӨАТ : ", "409", false)},
      {"payable", [](ReceiptExtras& e) { e.payable = "4,500"; },
       amount("Төлөх дүн : ", "4,500", true)},
      {"empty amount line",
       [](ReceiptExtras& e) {
         // The entry with an empty amount is dropped, label included. The other one is printed
         // indented and with a colon added to its label.
         e.charge_items = {{"Хүргэлт", "1,000"}, {"x", ""}};
       },
       amount("   Хүргэлт:", "1,000", false)},
  };
  for (const Case& c : cases) {
    ReceiptExtras extras;
    c.set(extras);
    const DotImage with = page(order, config, extras);
    const DotImage line = block(576, c.line);
    const std::size_t at = find_block(with, line);
    ASSERT_NE(at, npos) << c.name;
    // Removing the found line must give the base page back, so the value adds its line and neither
    // extra space nor a change elsewhere.
    EXPECT_EQ(without_rows(with, at, line.rows.size()), base) << c.name;
  }
  // Values that are present but empty, or switched off, draw nothing.
  Order no_table = order;
  // A table name that is set but empty must draw the same page as one that is not set.
  no_table.table_name = "";
  EXPECT_EQ(page(no_table, config, {}), base);
  ReceiptConfig no_staff = config;
  no_staff.staff = false;
  ReceiptExtras cashier;
  cashier.cashier = "Сараа";
  // Both pages have staff switched off, so the comparison shows the effect of the cashier's name
  // alone.
  EXPECT_EQ(page(order, no_staff, cashier), page(order, no_staff, {}));
  ReceiptConfig no_address = config;
  no_address.address_phone = false;
  ReceiptExtras address;
  address.address = "Хаяг";
  address.phone = "9911";
  EXPECT_EQ(page(order, no_address, address), base);
  ReceiptConfig no_method = config;
  ReceiptExtras paid;
  paid.paid = "5,000";
  paid.payment_method = "Бэлэн";
  const DotImage paid_page = page(order, no_method, paid);
  // The paid amount is on both pages; the setting adds one row that names the method, and nothing
  // else.
  no_method.payment_method = true;
  const DotImage with_method = page(order, no_method, paid);
  const DotImage method = block(576, amount("   Бэлэн", "5,000", false));
  const std::size_t at = find_block(with_method, method);
  ASSERT_NE(at, npos);
  EXPECT_EQ(without_rows(with_method, at, method.rows.size()), paid_page);
}

TEST(ReceiptPage, TableNameMovesDownWhenTheLineIsFull) {
  const ReceiptConfig config = narrow();
  const Fonts fonts(config);
  const RasterFont& big = fonts.big;
  Order order = sample_order();
  order.table_name = "VIP өрөө, 2-р давхар";
  // Confirms the premise: both texts, the two spaces between them and the two margins of 8 do not
  // fit into 384 dots.
  ASSERT_LT(384u, big.measure_text(*order.table_name) + big.measure_text("Дугаар: 42") +
                      2 * fonts.regular.measure_text(" ") + 16);
  const DotImage image = page(order, config, {});
  const DotImage lines = block(384, [&](RasterCanvas& c) {
    big.draw_text(c, "Дугаар: 42", 8, 0, true);
    // c.rows() is the first free row, so the name goes directly under the number and starts at the
    // margin.
    big.draw_text(c, *order.table_name, 8, c.rows(), true);
  });
  EXPECT_NE(find_block(image, lines), npos);
}

TEST(ReceiptPage, AmountCellsQuantitiesAndTotals) {
  struct Case {
    float font_size;
    std::vector<OrderItem> items;
    std::vector<std::vector<std::string>> rows;  // qty, price, total of each item, then totals
  } cases[] = {
      {10.0f, {item("Бууз", 3, 1500)}, {{"3", "1,500.00", "4,500.00"}, {"3", "", "4,500.00"}}},
      {12.0f, {item("Бууз", 3, 1500)}, {{"3", "1,500", "4,500"}, {"3", "", "4,500"}}},
      {10.0f,
       {item("Бууз", -2, 1000), item("Цай", 5, 100.5)},
       {{"-2", "1,000.00", "-2,000.00"}, {"5", "100.50", "502.50"}, {"3", "", "-1,497.50"}}},
  };
  for (const Case& c : cases) {
    ReceiptConfig config;
    config.font_size = c.font_size;
    const Fonts fonts(config);
    const ReceiptGeometry g = receipt_geometry(fonts.regular, 576);
    const DotImage image = page(order_of(c.items), config, {});
    std::size_t from = 0;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      // The row after the last item is the totals row, which has an empty name cell.
      const std::string name = i < c.items.size() ? c.items[i].name : "";
      const auto& r = c.rows[i];
      const DotImage row = block(576, [&](RasterCanvas& canvas) {
        draw_table_row(canvas, fonts.regular, g, name, r[0], r[1], r[2], false);
      });
      const std::size_t at = find_block(image, row, from);
      ASSERT_NE(at, npos) << c.font_size << " row " << i;
      from = at + row.rows.size();
    }
  }
}

TEST(ReceiptPage, ItemNamesOptionsAndCommentsWrapToTheNameColumn) {
  const ReceiptConfig config;
  const Fonts fonts(config);
  const RasterFont& f = fonts.regular;
  const ReceiptGeometry g = receipt_geometry(f, 576);
  OrderItem soup = item("Үхрийн махтай гоймонтой шөл, том аяга, халуун ногоотой", 1, 12000);
  soup.options = {"Ногоогүй", "Нэмэлт мах хоёр порц, давс багатай, чинжүүтэй"};
  soup.comment = "Хүүхдэд зориулж бага зэрэг хөргөөд өгнө үү";
  const DotImage image = page(order_of({soup}), config, {});
  const auto name = wrap_pixels(f, soup.name, g.name_width);
  ASSERT_GE(name.size(), 2u);
  // The first line of the name carries quantity and amounts; the remaining lines follow at the
  // margin. Each option and then the comment come as wrapped text with a dash in front, the
  // comment in bold, and 5 blank rows close the item.
  const DotImage expected = block(576, [&](RasterCanvas& c) {
    draw_table_row(c, f, g, name[0], "1", "12,000.00", "12,000.00", false);
    for (std::size_t i = 1; i < name.size(); ++i) {
      f.draw_text(c, name[i], 8, c.rows(), false);
    }
    for (const std::string& option : soup.options) {
      for (const std::string& line : wrap_pixels(f, "-" + option, g.name_width)) {
        f.draw_text(c, line, 8, c.rows(), false);
      }
    }
    for (const std::string& line : wrap_pixels(f, "-" + *soup.comment, g.name_width)) {
      f.draw_text(c, line, 8, c.rows(), true);
    }
    c.add_blank_rows(5);
  });
  EXPECT_NE(find_block(image, expected), npos);
}

// Employee data comes from separate fields or, if those are empty, from a JSON object in the note.
// One filled field is enough for the note to be ignored, so the two sources never mix. Numbers get
// separators, and two decimals if they are not whole: " 1200.5 " becomes 1,200.50. Text that is no
// number is shown as it is, while null, true and objects count as empty. Without a usable value
// the block and its rule are left out.
TEST(ReceiptPage, EmployeeRowsFromTheFieldsOrTheNote) {
  const ReceiptConfig config;
  const Fonts fonts(config);
  const std::string example = R"({"code":"E12","firstBalance":50000,"lastBalance":"45,500"})";
  struct Case {
    std::string note;
    std::string code_field;
    std::vector<std::string> shown;  // code, first, last; empty: no block
  } cases[] = {
      {example, "", {"E12", "50,000", "45,500"}},
      {example, "X1", {"X1", "", ""}},  // the fields win, even partly empty
      {R"({"code":7,"firstBalance":" 1200.5 ","lastBalance":"n/a"})", "", {"7", "1,200.50", "n/a"}},
      {R"({"code":null,"firstBalance":true,"lastBalance":{}})", "", {}},
      {"[1,2]", "", {}},
      {"\"E12\"", "", {}},
      {"{not json", "", {}},
      {"", "", {}},
  };
  const DotImage base = page(sample_order(), config, {});
  for (const Case& c : cases) {
    ReceiptExtras extras;
    extras.note = c.note;
    extras.employee_code = c.code_field;
    const DotImage image = page(sample_order(), config, extras);
    if (c.shown.empty()) {
      EXPECT_EQ(image, base) << c.note;
      continue;
    }
    const DotImage rows = block(576, [&](RasterCanvas& canvas) {
      draw_label_row(canvas, fonts.regular, "Код : ", c.shown[0], 560);
      // An empty value draws no row, so the case with only a code expects one row and the rule.
      draw_label_row(canvas, fonts.regular, "Эхний үлдэгдэл : ", c.shown[1], 560);
      draw_label_row(canvas, fonts.regular, "Эцсийн үлдэгдэл : ", c.shown[2], 560);
      canvas.dotted_rule(12, 12);
    });
    EXPECT_EQ(find_block(image, rows), 8u) << c.note;
    // With the block cut out, the rest must equal the page without employee data: the note itself
    // is not printed anywhere else.
    EXPECT_EQ(without_rows(image, 8, rows.rows.size()), base) << c.note;
  }
}

TEST(ReceiptPage, InfoFooterAndThanks) {
  ReceiptConfig config = narrow();
  const Fonts fonts(config);
  const RasterFont& f = fonts.regular;
  auto centred = [&](std::string_view t) {
    return block(384, [&](RasterCanvas& c) { draw_centred_row(c, f, t, false); });
  };
  auto rule = block(384, [](RasterCanvas& c) { c.dotted_rule(12, 12); });
  struct Case {
    std::string info;
    std::string grateful;
    // Comparing from the bottom up also shows that nothing is printed after the thanks.
    std::vector<DotImage> tail;  // the page's last rows, in order
  } cases[] = {
      {"Wi-Fi: cafe&amp;guest<br/>Open 9&ndash;21",
       "",
       {centred("Wi-Fi: cafe&guest"), centred("Open 9&ndash;21"), rule,
        centred("Та дахин ирж үйлчлүүлээрэй"), centred("Баярлалаа")}},
      {"  Line one \r\n\n   \nLine two",
       "Ирээрэй!\r\n",
       {centred("Line one"), centred("Line two"), rule, centred("Ирээрэй!")}},
      {"<p></p> &nbsp; ",
       " \n ",
       {rule, centred("Та дахин ирж үйлчлүүлээрэй"), centred("Баярлалаа")}},
  };
  for (const Case& c : cases) {
    config.info = c.info;
    config.grateful = c.grateful;
    const DotImage image = page(sample_order(), config, {});
    std::vector<std::string> tail;
    for (const DotImage& b : c.tail) {
      tail.insert(tail.end(), b.rows.begin(), b.rows.end());
    }
    ASSERT_GE(image.rows.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), image.rows.end() - tail.size())) << c.info;
  }
  // A footer that draws nothing adds no rule either; one that draws adds its lines and one.
  config.info = "<br>&nbsp;";
  config.grateful.clear();
  const DotImage empty = page(sample_order(), config, {});
  config.info = "Line";
  const DotImage one = page(sample_order(), config, {});
  const DotImage line = centred("Line");
  std::vector<std::string> added = line.rows;
  // A visible info line brings one rule with it. Taking both out must give the page whose info
  // text has nothing to print.
  added.insert(added.end(), rule.rows.begin(), rule.rows.end());
  const std::size_t at = find_block(one, DotImage{384, added});
  ASSERT_NE(at, npos);
  EXPECT_EQ(without_rows(one, at, added.size()), empty);
}

TEST(ReceiptLogo, ClippedLogosKeepTheirRowsAndBadOnesAreSkipped) {
  ASSERT_NE(face(), nullptr);  // loaded before the capture: its load is logged
  auto sink = std::make_shared<test::CapturingSink>();
  log::set_sink(sink);
  log::set_filter(*log::Filter::parse(log::kDefaultFilter));
  ReceiptConfig config = narrow();
  config.logo = true;
  ReceiptConfig off = config;
  off.logo = false;
  // 400 dots wide on a page whose inner width is 368: 50 bytes a row, cut at the inner width.
  std::string bitmap;
  // A row has 50 bytes although only 368 dots, 46 bytes, are drawn. The next row must still start
  // 50 bytes on: stepping by 46 would shift every row after the first.
  for (int r = 0; r < 12; ++r) {
    for (int b = 0; b < 50; ++b) {
      bitmap.push_back(static_cast<char>((r * 29 + b * 7 + 1) & 0xFF));
    }
  }
  ReceiptExtras extras;
  extras.logo = base64::encode(bitmap);
  extras.logo_width = 400;
  const DotImage image = page(sample_order(), config, extras);
  for (std::size_t r = 0; r < 12; ++r) {
    // The whole page row is compared, so dots past the inner width at column 376 would fail, as
    // would any text beside the logo.
    std::string expected(384, '.');
    for (unsigned k = 0; k < 368; ++k) {
      if ((bitmap[r * 50 + k / 8] >> (7 - k % 8)) & 1) {
        expected[8 + k] = '#';
      }
    }
    ASSERT_EQ(image.rows[8 + r], expected) << r;
  }
  // Cutting a logo that is too wide is not worth a warning.
  EXPECT_TRUE(sink->lines().empty());

  const DotImage without = page(sample_order(), off, {});
  struct Bad {
    std::string logo;
    std::uint32_t width;
    std::string log;
  } bad[] = {
      {base64::encode(std::string(3, '\xff')), 16,
       " WARN zelmo_core::printers::receipt: skipping the logo; printing the receipt without it "
       "error=image data is 3 bytes, not a whole number of 2-byte rows for width 16\n"},
      {"not base64!", 16, "skipping the logo; printing the receipt without it error="},
      {"", 120,
       " WARN zelmo_core::printers::receipt: no logo: the logo setting is on but the POS sent no "
       "bitmap — the branch may have no logo set, or its image may be unreachable or blocked by "
       "CORS width=120\n"},
      {extras.logo, 0, "the POS sent no bitmap"},
  };
  for (const Bad& b : bad) {
    sink->clear();
    ReceiptExtras e;
    e.logo = b.logo;
    e.logo_width = b.width;
    // A bad logo must not cost the receipt: the page equals the one with the logo switched off,
    // and exactly one line explains why.
    EXPECT_EQ(page(sample_order(), config, e), without) << b.log;
    ASSERT_EQ(sink->lines().size(), 1u) << b.log;
    EXPECT_NE(sink->lines()[0].find(b.log), std::string::npos) << sink->lines()[0];
  }
  log::set_sink(nullptr);
}

TEST(RenderReceipt, CopiesFollowTheCopyRules) {
  ZELMO_SKIP_ON_WINDOWS("reads the QR codes back with zbar, which is not built for Windows");
  struct Case {
    bool copy;
    bool copy_no_vat;
    bool vat;
    std::size_t copies;
  } cases[] = {
      {false, false, false, 1}, {false, true, true, 1}, {true, false, false, 2},
      {true, true, false, 1},   {true, true, true, 2},  {true, false, true, 2},
  };
  const std::string vat = "VAT|0001|4500";
  for (const Case& c : cases) {
    ReceiptConfig config = narrow();
    config.copy = c.copy;
    config.copy_no_vat = c.copy_no_vat;
    ReceiptExtras extras;
    if (c.vat) {
      extras.vat_data = vat;
    }
    auto bytes =
        render_receipt(sample_order(), config, extras, Dpi::dpi203, RasterCommand::gs_v0, kDejaVu);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const auto copies = copies_of(*bytes, 384);
    ASSERT_EQ(copies.size(), c.copies);
    // Each copy is its page with 40 blank rows below it.
    for (std::size_t i = 0; i < copies.size(); ++i) {
      // Pages after the first are drawn as copies, with the mark and without the VAT code, which
      // is why the scan below finds it on the first page only.
      DotImage expected = page(sample_order(), config, extras, i > 0);
      expected.rows.insert(expected.rows.end(), 40, std::string(384, '.'));
      EXPECT_EQ(copies[i], expected) << i;
      EXPECT_EQ(test::scan_qr_codes(copies[i]),
                c.vat && i == 0 ? std::vector<std::string>{vat} : std::vector<std::string>{});
    }
  }
}

TEST(RenderReceipt, BothCommandsCarryTheSamePictureAtEitherResolution) {
  ZELMO_SKIP_ON_WINDOWS("reads the QR codes back with zbar, which is not built for Windows");
  ReceiptExtras extras = full_extras();
  for (Dpi dpi : {Dpi::dpi203, Dpi::dpi180}) {
    for (std::uint32_t size : {58u, 80u}) {
      ReceiptConfig config;
      config.size = size;
      config = full_config(config);
      const unsigned w = receipt_page_width(config, dpi);
      auto gs = render_receipt(sample_order(), config, extras, dpi, RasterCommand::gs_v0, kDejaVu);
      auto star =
          render_receipt(sample_order(), config, extras, dpi, RasterCommand::esc_star, kDejaVu);
      ASSERT_TRUE(gs.has_value()) << gs.error();
      ASSERT_TRUE(star.has_value()) << star.error();
      const auto copies = copies_of(*gs, w);
      ASSERT_EQ(copies.size(), 1u);
      const std::vector<std::string> codes = test::scan_qr_codes(copies[0]);
      EXPECT_EQ(std::multiset<std::string>(codes.begin(), codes.end()),
                (std::multiset<std::string>{extras.vat_data, extras.delivery_code}))
          << size << " mm at " << dots_per_inch(dpi);
      // Three line feeds and the 4-byte cut, 7 bytes in all. Together with the 5 bytes at the
      // start they frame the raster data, which the next lines cut out.
      const std::string_view tail("\n\n\n\x1d\x56\x41\x00", 7);
      ASSERT_TRUE(star->ends_with(tail));
      const std::string_view raster =
          std::string_view(*star).substr(5, star->size() - 5 - tail.size());
      // ESC * carries no picture height, so the row count comes from the picture already decoded
      // from the other command.
      auto decoded = test::decode_esc_star(raster, w, copies[0].rows.size());
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_EQ(*decoded, copies[0]);
    }
  }
}

TEST(RenderReceipt, ReceiptsOfAnyLengthPrintWhole) {
  // Each item adds its table line and 5 blank rows; a page taller than one raster block goes
  // out as several, and the picture read back is the whole page.
  const ReceiptConfig config = narrow();
  const unsigned lh = Fonts(config).regular.line_height();
  std::size_t one_item_rows = 0;
  // The single item must come first, because its height is the base for the longer receipts.
  for (const std::size_t n : {std::size_t{1}, std::size_t{120}, std::size_t{1000}}) {
    SCOPED_TRACE(n);
    const Order order = order_of(std::vector<OrderItem>(n, item("Бууз", 1, 1500)));
    auto bytes = render_receipt(order, config, {}, Dpi::dpi203, RasterCommand::gs_v0, kDejaVu);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const auto copies = copies_of(*bytes, 384);
    ASSERT_EQ(copies.size(), 1u);
    DotImage expected = page(order, config, {});
    expected.rows.insert(expected.rows.end(), 40, std::string(384, '.'));
    // Compared inside EXPECT_TRUE, so a mismatch does not print thousands of rows.
    EXPECT_TRUE(copies[0] == expected);
    if (n == 1) {
      one_item_rows = copies[0].rows.size();
    }
    // Each further item adds one line height and 5 blank rows; 120 items are 119 * (lh + 5) rows
    // higher than one. No row may get lost where one raster block ends and the next begins.
    EXPECT_EQ(copies[0].rows.size(), one_item_rows + (n - 1) * (lh + 5));
    if (n == 1000) {
      EXPECT_GT(copies[0].rows.size(), 3 * kRasterBlockRows);
      auto star = render_receipt(order, config, {}, Dpi::dpi203, RasterCommand::esc_star, kDejaVu);
      ASSERT_TRUE(star.has_value()) << star.error();
      // 12 is the 5 bytes at the start plus the 7 at the end.
      const std::string_view raster = std::string_view(*star).substr(5, star->size() - 12);
      auto decoded = test::decode_esc_star(raster, 384, expected.rows.size());
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_TRUE(*decoded == expected);
    }
  }
}

TEST(RenderReceipt, FailuresPrintNothing) {
  RasterCanvas probe(4096);
  const std::string long_vat(1200, 'Z');
  // The probe canvas is wide enough for this code, so drawing it there gives the size that the
  // error message must name. The assertion confirms that the code does not fit on the 576-dot
  // page.
  const unsigned s = draw_qr(probe, long_vat, 5).value();
  ASSERT_GT(s, 576u);
  ReceiptConfig wide;
  wide.copy = true;
  ReceiptExtras vat;
  vat.vat_data = long_vat;
  const std::string qr_error = "QR needs " + std::to_string(s) +
                               " dots at 5x (including quiet zone) but the paper is 576 wide";
  EXPECT_EQ(
      render_receipt(sample_order(), wide, vat, Dpi::dpi203, RasterCommand::gs_v0, kDejaVu).error(),
      qr_error);

  ReceiptConfig delivery = narrow();
  delivery.delivery_qr = true;
  ReceiptExtras code;
  // The same check for the delivery code on narrow paper, where 384 dots are the limit.
  code.delivery_code = std::string(300, '7') + "x";
  RasterCanvas probe2(4096);
  const unsigned s2 = draw_qr(probe2, code.delivery_code, 5).value();
  ASSERT_GT(s2, 384u);
  EXPECT_EQ(
      render_receipt(sample_order(), delivery, code, Dpi::dpi203, RasterCommand::gs_v0, kDejaVu)
          .error(),
      "QR needs " + std::to_string(s2) +
          " dots at 5x (including quiet zone) but the paper is 384 wide");

  // A missing font is an error that names the path tried; the receipt is not printed in the
  // fallback fonts instead.
  EXPECT_EQ(render_receipt(sample_order(), narrow(), {}, Dpi::dpi203, RasterCommand::gs_v0,
                           "/nonexistent/zelmo.ttf")
                .error(),
            "no usable font for raster printing. Tried: /nonexistent/zelmo.ttf (not found)");
}

}  // namespace
}  // namespace zelmo
