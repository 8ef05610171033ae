#include <algorithm>
#include <cmath>

#include "core/base/utf8.hpp"
#include "core/escpos/raster.hpp"
#include "core/printers/ticket.hpp"
#include "core/printers/ticket_layout.hpp"

namespace zelmo {
namespace {

constexpr unsigned kMargin = 4;  // dots kept clear at each side of the page
constexpr std::size_t kTopRows = 4;
constexpr std::size_t kRuleSpace = 4;  // blank rows above and below a rule
constexpr std::size_t kGapRows = 16;

// The pixel size of the ticket font: fixed per paper, not per resolution, so a ticket holds
// the same text on every printer of a paper width.
float ticket_px(const PrinterConfig& station) {
  const float px = station.paper_width == PaperWidth::mm58 ? 21.333334f : 24.0f;
  return station.font_size == FontSize::large ? px * 22.0f / 18.0f : px;
}

unsigned page_width(const PrinterConfig& station) {
  return raster_page_width(static_cast<unsigned>(printable_width_mm(station.paper_width)),
                           static_cast<unsigned>(dots_per_inch(station.dpi)));
}

// The characters per line the layout wraps to: as many of the font's size as fit the paper.
std::size_t layout_width(const PrinterConfig& station, float px) {
  const unsigned budget = station.paper_width == PaperWidth::mm58 ? 768 : 1152;
  return budget / static_cast<unsigned>(std::floor(px));
}

bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

// Order text with its control characters left out: they have no shape to draw, and a face
// would draw its missing-glyph box for them.
std::string drawable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (!is_control(utf8::next(text, pos))) {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

unsigned segment_x(const TicketText& line, const TicketSegment& segment, unsigned text_width,
                   unsigned usable) {
  const auto room = static_cast<long>(usable) - static_cast<long>(text_width);
  if (line.centred && line.segments.size() == 1) {
    return kMargin + static_cast<unsigned>(std::max(room, 0L) / 2);
  }
  const long wanted = segment.x > 0 ? std::lround(segment.x * static_cast<float>(usable)) : 0;
  return kMargin + static_cast<unsigned>(std::max(std::min(wanted, room), 0L));
}

void draw_rule(RasterCanvas& canvas) {
  canvas.add_blank_rows(kRuleSpace);
  canvas.add_blank_rows(1);
  const std::size_t row = canvas.rows() - 1;
  for (unsigned x = kMargin; x + kMargin < canvas.width(); ++x) {
    canvas.set_dot(row, x);
  }
  canvas.add_blank_rows(kRuleSpace);
}

}  // namespace

void draw_ticket_lines(RasterCanvas& canvas, const Order& order, const PrinterConfig& station,
                       std::span<const OrderItem> items, const RasterFont& font) {
  const unsigned usable = canvas.width() > 2 * kMargin ? canvas.width() - 2 * kMargin : 0;
  const std::size_t line_height = font.line_height();
  canvas.add_blank_rows(kTopRows);
  for (const TicketLine& line :
       layout_kitchen_ticket(order, station, items, layout_width(station, font.px()))) {
    if (const auto* text = std::get_if<TicketText>(&line)) {
      const std::size_t top = canvas.rows();
      for (const TicketSegment& segment : text->segments) {
        const std::string shown = drawable(segment.text);
        const unsigned x = segment_x(*text, segment, font.measure_text(shown), usable);
        font.draw_text(canvas, shown, x, top, text->bold);
      }
    } else if (std::holds_alternative<TicketRule>(line)) {
      draw_rule(canvas);
    } else if (const auto* blank = std::get_if<TicketBlank>(&line)) {
      canvas.add_blank_rows(static_cast<std::size_t>(std::max(blank->count, 0)) * line_height);
    }
  }
  if (station.ticket_gap == TicketGap::normal) {
    canvas.add_blank_rows(kGapRows);
  }
}

Result<std::string, std::string> render_raster_ticket(const Order& order,
                                                      const PrinterConfig& station,
                                                      std::span<const OrderItem> items,
                                                      std::optional<std::string_view> font_path) {
  auto face = load_raster_font(font_path);
  if (!face) {
    return fail(std::move(face.error()));
  }
  const RasterFont font(std::move(*face), fallback_fonts(), ticket_px(station));
  RasterCanvas canvas(page_width(station));
  draw_ticket_lines(canvas, order, station, items, font);
  // A page too tall to send is a failure, not a ticket cut with no picture on it: the caller
  // prints the order as text instead.
  auto picture = raster_to_escpos(canvas, station.raster_command);
  if (!picture) {
    return fail(std::move(picture.error()));
  }
  const std::string_view density = density_prefix(station.density);
  std::string bytes;
  bytes.reserve(std::max(canvas.rows() * canvas.width() / 8, picture->size()) + 64);
  bytes.append("\x1b\x40", 2);
  bytes.append(density);
  bytes.append("\x1b\x61\x00", 3);
  bytes.append(*picture);
  if (station.ticket_gap == TicketGap::normal) {
    bytes.append("\n\n\n", 3);
  }
  bytes.append("\x1d\x56\x41\x00", 4);
  return bytes;
}

}  // namespace zelmo
