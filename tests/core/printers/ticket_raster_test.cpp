/*
 * Renders tickets as dot pictures, decodes the printer bytes back into rows of '.' and '#', and
 * compares those rows with computed geometry or with a canvas drawn step by step. Small builders
 * make the order and the raster station, the renderer produces the job, split_job removes the
 * fixed bytes around the picture, and the decoder for the chosen raster command recovers the dots.
 * Decoding needs the dot width that belongs to the station's paper and resolution. Two further
 * cases cover the fallback to text when the font cannot be found and pages taller than several
 * raster blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/escpos/raster.hpp"
#include "core/logs/log.hpp"
#include "core/printers/ticket.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/escpos_raster.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/station.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo {
namespace {

using test::DotImage;
using test::hex;

// Named explicitly so that glyph shapes and line heights stay fixed; the row counts and dot
// positions expected below were worked out for this font.
constexpr std::string_view kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Lengths are given because some of these sequences hold a NUL byte, where construction from a
// bare literal stops: kCut would shrink to three bytes and no longer match the end of a job.
const std::string kInit("\x1b\x40", 2);
const std::string kAlignLeft("\x1b\x61\x00", 3);
const std::string kFeeds("\n\n\n", 3);
const std::string kCut("\x1d\x56\x41\x00", 4);

// A line of category "A", the one the raster station takes.
OrderItem item(std::string name, int quantity, std::optional<std::string> comment = {}) {
  return test::item(std::move(name), quantity, 0, {}, std::move(comment), {}, {"A"});
}

// The timestamp carries no zone, so it is printed as it stands and the pictures do not depend on
// the time zone of the machine. The number "7" appears on the ticket padded, as "#0007".
Order order_of(std::vector<OrderItem> items) {
  Order order;
  order.id = "o1";
  order.number = "7";
  order.created_at = "2024-05-01 13:07";
  order.items = std::move(items);
  return order;
}

PrinterConfig raster_station(PaperWidth paper = PaperWidth::mm80, Dpi dpi = Dpi::dpi203,
                             FontSize font = FontSize::normal) {
  PrinterConfig s = test::socket_station("k1", "127.0.0.1", 9100, {"A"});
  s.raster = true;
  s.paper_width = paper;
  s.dpi = dpi;
  s.font_size = font;
  return s;
}

// A raster ticket taken apart: what stands before the picture, the picture, what follows.
struct RasterJob {
  std::string head;
  std::string picture;
  std::string tail;
};

// Cuts by length alone, from the density prefix and feed flag the caller expects: with no prefix
// and with feeds, the head is 2 + 3 = 5 bytes and the tail 3 + 4 = 7. The contents are not checked
// here, so a test that cares compares head and tail itself. A job shorter than both parts gives
// empty strings, which then fail such a comparison.
RasterJob split_job(const std::string& bytes, std::string_view density, bool feeds) {
  RasterJob job;
  const std::size_t head = kInit.size() + density.size() + kAlignLeft.size();
  const std::size_t tail = (feeds ? kFeeds.size() : 0) + kCut.size();
  if (bytes.size() < head + tail) {
    return job;
  }
  job.head = bytes.substr(0, head);
  job.picture = bytes.substr(head, bytes.size() - head - tail);
  job.tail = bytes.substr(bytes.size() - tail);
  return job;
}

// The dot row of a horizontal rule: solid from margin to margin, with four white dots at each
// side. For 576 dots that is 568 marks. The width must be at least 8, or the subtraction wraps
// around.
std::string rule_row(unsigned width) {
  return std::string(4, '.') + std::string(width - 8, '#') + std::string(4, '.');
}

bool white(const std::string& row) {
  return row.find('#') == std::string::npos;
}

TEST(RasterTicket, PageGeometry) {
  struct Case {
    PaperWidth paper;
    Dpi dpi;
    FontSize font;
    unsigned width;
    std::size_t line;  // line height in dots
  };
  const Case cases[] = {
      {PaperWidth::mm58, Dpi::dpi180, FontSize::normal, 344, 27},
      {PaperWidth::mm58, Dpi::dpi203, FontSize::normal, 384, 27},
      {PaperWidth::mm80, Dpi::dpi180, FontSize::normal, 512, 30},
      {PaperWidth::mm80, Dpi::dpi203, FontSize::normal, 576, 30},
      {PaperWidth::mm58, Dpi::dpi203, FontSize::large, 384, 33},
      {PaperWidth::mm80, Dpi::dpi180, FontSize::large, 512, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(c.line);
    const Order order = order_of({item("Soup", 1, "hot"), item("Tea", 1, "no sugar")});
    // Number, date and header lines, a rule, a blank line, two item lines with their comment
    // lines, a rule, two blank lines: 10 lines and two rules of 9 rows below 4 top rows.
    const std::size_t text_rows = 4 + 10 * c.line + 2 * 9;
    // The normal gap adds 16 white rows inside the picture and three line feeds after it; the
    // short gap has neither. On 80 mm paper at 203 dpi with normal font the page is 4 + 300 + 18 =
    // 322 rows, or 338 with the gap.
    for (const TicketGap gap : {TicketGap::normal, TicketGap::short_}) {
      PrinterConfig s = raster_station(c.paper, c.dpi, c.font);
      s.ticket_gap = gap;
      const bool normal = gap == TicketGap::normal;
      auto bytes = render_raster_ticket(order, s, order.items, kDejaVu);
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      const RasterJob job = split_job(*bytes, "", normal);
      EXPECT_EQ(hex(job.head), hex(kInit + kAlignLeft));
      EXPECT_EQ(hex(job.tail), hex(normal ? kFeeds + kCut : kCut));
      auto image = test::decode_gs_v0(job.picture, c.width);
      ASSERT_TRUE(image.has_value()) << image.error();
      const std::vector<std::string>& rows = image->rows;
      // Fatal on mismatch, because the checks below step to text_rows and read rows by index.
      ASSERT_EQ(rows.size(), text_rows + (normal ? 16 : 0));

      for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_TRUE(white(rows[r].substr(0, 4)) && white(rows[r].substr(c.width - 4)))
            << "margin of row " << r;
      }
      EXPECT_TRUE(std::all_of(rows.begin(), rows.begin() + 4, white));
      EXPECT_TRUE(std::all_of(rows.begin() + static_cast<long>(text_rows), rows.end(), white));
      std::vector<std::size_t> rules;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        // Matching the whole row keeps a row of text, which has gaps between its dots, from being
        // counted as a rule.
        if (rows[r] == rule_row(c.width)) {
          rules.push_back(r);
        }
      }
      // Below the header, and above the two closing blank lines.
      const std::vector<std::size_t> expected_rules = {4 + 3 * c.line + 4,
                                                       text_rows - 2 * c.line - 5};
      // The dots are the fifth of a rule's nine rows. With 30-row lines the first rule starts at
      // row 4 + 90 = 94 and is drawn at 98; the second starts at 322 - 60 - 9 = 253 and is drawn
      // at 257.
      EXPECT_EQ(rules, expected_rules);
      for (const std::size_t r : rules) {
        EXPECT_TRUE(white(rows[r - 1]) && white(rows[r - 4]) && white(rows[r + 1]) &&
                    white(rows[r + 4]))
            << r;
      }
    }
  }
}

TEST(RasterTicket, DensityAndRasterCommand) {
  struct Case {
    Density density;
    std::string prefix;
  };
  // The explicit length of 12 keeps the NUL bytes. The three non-empty prefixes differ in their
  // fourth and last bytes only.
  const Case cases[] = {
      {Density::printer, ""},
      {Density::normal, std::string("\x1b\x37\x07\x50\x02\x1d\x28\x4b\x02\x00\x31\x00", 12)},
      {Density::dark, std::string("\x1b\x37\x07\x78\x02\x1d\x28\x4b\x02\x00\x31\x02", 12)},
      {Density::darkest, std::string("\x1b\x37\x07\xa0\x02\x1d\x28\x4b\x02\x00\x31\x04", 12)},
  };
  const Order order = order_of({item("Хуушуур", 2)});
  PrinterConfig s = raster_station(PaperWidth::mm58, Dpi::dpi180);
  // Rendered before density and command are varied, this page is the reference: neither setting
  // may change a single dot, only the bytes that carry the dots.
  auto reference = render_raster_ticket(order, s, order.items, kDejaVu);
  ASSERT_TRUE(reference.has_value()) << reference.error();
  auto page = test::decode_gs_v0(split_job(*reference, "", true).picture, 344);
  ASSERT_TRUE(page.has_value()) << page.error();
  for (const Case& c : cases) {
    for (const RasterCommand command : {RasterCommand::gs_v0, RasterCommand::esc_star}) {
      s.density = c.density;
      s.raster_command = command;
      auto bytes = render_raster_ticket(order, s, order.items, kDejaVu);
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      const RasterJob job = split_job(*bytes, c.prefix, true);
      EXPECT_EQ(hex(job.head), hex(kInit + c.prefix + kAlignLeft));
      EXPECT_EQ(hex(job.tail), hex(kFeeds + kCut));
      // GS v 0 states the picture height in its own header, while ESC * sends bands without a page
      // height, so the reference supplies the number of rows.
      auto image = command == RasterCommand::gs_v0
                       ? test::decode_gs_v0(job.picture, 344)
                       : test::decode_esc_star(job.picture, 344, page->rows.size());
      ASSERT_TRUE(image.has_value()) << image.error();
      EXPECT_EQ(*image, *page);
    }
  }
}

TEST(RasterTicket, TextMatchesTheSameFontDrawnDirectly) {
  Order order = order_of({item("So\x1bup\x07", 2)});  // control characters draw nothing
  order.type = "Dining";
  order.items[0].price = 12500;
  PrinterConfig s = raster_station();
  s.with_price = true;

  auto face = load_raster_font(kDejaVu);
  ASSERT_TRUE(face.has_value()) << face.error();
  const RasterFont font(*face, fallback_fonts(), 24.0f);
  RasterCanvas expected(576);
  const auto text = [&](std::string_view t, unsigned x, std::size_t top, bool bold) {
    font.draw_text(expected, t, x, top, bold);
  };
  // Centres within the 568 dots between the margins; an odd remainder rounds down, leaving the
  // spare dot on the right. Using the current row count as the top starts a new line below what is
  // already drawn.
  const auto centred = [&](std::string_view t) {
    text(t, 4 + (568 - font.measure_text(t)) / 2, expected.rows(), true);
  };
  // At most the column, at least flush with the right margin.
  const auto column = [&](std::string_view t, unsigned at) {
    return 4 + std::min(at, 568 - font.measure_text(t));
  };
  // Five rows are added and the last of them is filled, then four more follow, so the line sits in
  // the middle of nine rows.
  const auto rule = [&] {
    expected.add_blank_rows(5);
    for (unsigned x = 4; x < 572; ++x) {
      expected.set_dot(expected.rows() - 1, x);
    }
    expected.add_blank_rows(4);
  };
  expected.add_blank_rows(4);
  centred("Dining");
  centred("#0007");
  text("Date: 2024.05.01 13:07", 4, expected.rows(), true);
  // Quantity column 0.6 and price column 0.75 of 568 usable dots: 341 and 426.
  std::size_t top = expected.rows();
  // The cells of one row share a saved top. Drawing makes the canvas taller, so asking for rows()
  // again would put each cell on a line of its own.
  text("Name", 4, top, true);
  text("Qty", column("Qty", 341), top, true);
  text("Price", column("Price", 426), top, true);
  rule();
  expected.add_blank_rows(30);
  top = expected.rows();
  text("- Soup", 4, top, false);
  text("  2x", column("  2x", 341), top, false);
  text("12,500.00", column("12,500.00", 426), top, false);
  rule();
  expected.add_blank_rows(60 + 16);
  // Checks the hand-built page itself: 4 top rows, six 30-row lines, two 9-row rules, then 60 + 16
  // blank rows make 278.
  ASSERT_EQ(expected.rows(), 278u);

  auto bytes = render_raster_ticket(order, s, order.items, kDejaVu);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto image = test::decode_gs_v0(split_job(*bytes, "", true).picture, 576);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(*image, test::image_of(expected));

  RasterCanvas drawn(576);
  // The line-drawing step is also compared without the byte encoding, so a failure here points to
  // layout and not to the raster command.
  draw_ticket_lines(drawn, order, s, order.items, font);
  EXPECT_EQ(test::image_of(drawn), test::image_of(expected));

  // Without a path the system list is searched, and this machine has DejaVu Sans on it.
  EXPECT_EQ(hex(render_ticket_copy(order, s, order.items, 1, 1).bytes), hex(*bytes));
}

constexpr std::string_view kFallbackEvent =
    " ERROR zelmo_core::printers::ticket: raster unavailable, using text ";

TEST(RasterTicket, NoFontFallsBackToTextOncePerCopy) {
  test::TempDir fonts;  // an empty font folder
  const std::string path = (fonts.path() / "ticket.ttf").string();
  PrinterConfig s = raster_station();
  s.multiple = true;
  const Order order = order_of({item("Soup", 2)});
  OrderItem single = order.items[0];
  single.quantity = 1;

  test::CapturedLog capture;
  const std::string bytes = render_ticket(order, s, order.items, path).bytes;
  // With `multiple` on, quantity 2 becomes two tickets of quantity 1, numbered 1/2 and 2/2. The
  // fallback must give exactly the bytes the text renderer gives for them.
  EXPECT_EQ(hex(bytes), hex(render_text_ticket(order, s, std::span(&single, 1), 1, 2).bytes +
                            render_text_ticket(order, s, std::span(&single, 1), 2, 2).bytes));
  const std::vector<std::string> events = capture->holding(kFallbackEvent);
  // Each copy tries to load the font for itself, hence two events for one order.
  ASSERT_EQ(events.size(), 2u);
  for (const std::string& line : events) {
    EXPECT_TRUE(line.ends_with("error=no usable font for raster printing. Tried: " + path +
                               " (not found) config=k1\n"))
        << line;
  }
}

TEST(RasterTicket, ATicketOfAnyLengthPrintsInRaster) {
  // 1000 item lines of 30 rows make a page far taller than one raster block.
  std::vector<OrderItem> items(1000, item("Soup", 1));
  const Order order = order_of(items);
  for (const RasterCommand command : {RasterCommand::gs_v0, RasterCommand::esc_star}) {
    PrinterConfig s = raster_station();
    s.raster_command = command;
    test::CapturedLog capture;
    const std::string bytes = render_ticket_copy(order, s, order.items, 1, 1, kDejaVu).bytes;
    EXPECT_TRUE(capture->holding(kFallbackEvent).empty());
    const RasterJob job = split_job(bytes, "", true);
    // Number, date, header, 1000 items, three blank lines and two rules below 4 top rows,
    // and the gap.
    const std::size_t rows = 4 + 1006 * 30 + 2 * 9 + 16;
    // Guards the premise of the test: the page of 30,218 rows has to span more than three blocks,
    // or joining blocks would hardly be exercised.
    ASSERT_GT(rows, 3 * kRasterBlockRows);
    auto image = command == RasterCommand::gs_v0 ? test::decode_gs_v0(job.picture, 576)
                                                 : test::decode_esc_star(job.picture, 576, rows);
    ASSERT_TRUE(image.has_value()) << image.error();
    ASSERT_EQ(image->rows.size(), rows);
    // Every item line is drawn: the last one as well as the first.
    RasterCanvas canvas(576);
    auto face = load_raster_font(kDejaVu);
    ASSERT_TRUE(face.has_value()) << face.error();
    draw_ticket_lines(canvas, order, s, order.items, RasterFont(*face, fallback_fonts(), 24.0f));
    // Compared as a plain boolean, so a mismatch does not print two images of 30,218 rows each.
    EXPECT_TRUE(*image == test::image_of(canvas));
  }
}

}  // namespace
}  // namespace zelmo
