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

}  // namespace

// Fixed per paper, not per resolution: the layout follows the page's width in dots instead.
float ticket_font_px(const PrinterConfig& station) {
  const float px = station.paper_width == PaperWidth::mm58 ? 21.333334f : 24.0f;
  return station.font_size == FontSize::large ? px * 22.0f / 18.0f : px;
}

namespace {

unsigned page_width(const PrinterConfig& station) {
  return raster_page_width(static_cast<unsigned>(printable_width_mm(station.paper_width)),
                           static_cast<unsigned>(dots_per_inch(station.dpi)));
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

// Greedy lines of whole words no wider than `width`, repeated spaces dropped. A word wider
// than that stands alone on its line as long as it fits `limit` (a line with nothing beside
// it), and only a word wider than even that is broken between characters: a cook reads a name
// whole.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width, std::size_t limit,
                                    const TextMeasure& measure) {
  std::string single;
  for (const std::string_view word : space_separated_words(text)) {
    if (!single.empty()) {
      single.push_back(' ');
    }
    single.append(word);
  }
  if (single.empty()) {
    return {};
  }
  return wrap_measured(single, width, measure, limit);
}

TicketMetrics dot_metrics(const RasterFont& font, unsigned usable) {
  TicketMetrics metrics;
  metrics.width = usable;
  metrics.measure = [&font](std::string_view text) -> std::size_t {
    return font.measure_text(drawable(text));
  };
  metrics.wrap = [measure = metrics.measure](std::string_view text, std::size_t width) {
    return wrap_words(text, width, width, measure);
  };
  // A name's later lines have the whole line to themselves, after the two-space indent.
  const std::size_t indent =
      std::max({font.measure_text("- "), font.measure_text("+ "), font.measure_text("  ")});
  const std::size_t name_limit = usable > indent ? usable - indent : 0;
  metrics.wrap_name = [measure = metrics.measure, name_limit](std::string_view text,
                                                              std::size_t width) {
    return wrap_words(text, width, name_limit, measure);
  };
  metrics.min_name = static_cast<std::size_t>(font.measure_text("00000000"));
  return metrics;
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

std::vector<RasterText> draw_ticket_lines(RasterCanvas& canvas, const Order& order,
                                          const PrinterConfig& station,
                                          std::span<const OrderItem> items,
                                          const RasterFont& font) {
  const unsigned usable = canvas.width() > 2 * kMargin ? canvas.width() - 2 * kMargin : 0;
  const std::size_t line_height = font.line_height();
  const TicketMetrics metrics = dot_metrics(font, usable);
  const std::size_t space = font.measure_text(" ");
  std::vector<RasterText> drawn;
  const auto draw = [&](std::string_view text, unsigned x, std::size_t top, bool bold) {
    std::string shown = drawable(text);
    const unsigned width = font.measure_text(shown);
    font.draw_text(canvas, shown, x, top, bold);
    drawn.push_back({std::move(shown), x, top, width, bold});
  };
  canvas.add_blank_rows(kTopRows);
  for (const TicketLine& line : layout_kitchen_ticket(order, station, items, metrics)) {
    if (const auto* text = std::get_if<TicketText>(&line)) {
      std::size_t top = canvas.rows();
      if (text->centred && text->segments.size() == 1) {
        const auto w = static_cast<unsigned>(metrics.measure(text->segments[0].text));
        draw(text->segments[0].text, kMargin + (w < usable ? (usable - w) / 2 : 0), top,
             text->bold);
        continue;
      }
      for (const auto& row : place_segments(*text, usable, metrics.measure, space)) {
        for (const PlacedSegment& segment : row) {
          draw(segment.text, kMargin + static_cast<unsigned>(segment.x), top, text->bold);
        }
        top += line_height;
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
  return drawn;
}

Result<std::string, std::string> render_raster_ticket(const Order& order,
                                                      const PrinterConfig& station,
                                                      std::span<const OrderItem> items,
                                                      std::optional<std::string_view> font_path) {
  auto face = load_raster_font(font_path);
  if (!face) {
    return fail(std::move(face.error()));
  }
  const RasterFont font(std::move(*face), fallback_fonts(), ticket_font_px(station));
  RasterCanvas canvas(page_width(station));
  draw_ticket_lines(canvas, order, station, items, font);
  const std::string_view density = density_prefix(station.density);
  std::string bytes;
  // The job is written once into a buffer of its final size, the picture encoded straight
  // into it.
  bytes.reserve(escpos_size(canvas, station.raster_command) + density.size() + 16);
  bytes.append("\x1b\x40", 2);
  bytes.append(density);
  bytes.append("\x1b\x61\x00", 3);
  auto picture = append_escpos(canvas, station.raster_command, bytes);
  if (!picture) {
    return fail(std::move(picture.error()));
  }
  if (station.ticket_gap == TicketGap::normal) {
    bytes.append("\n\n\n", 3);
  }
  bytes.append("\x1d\x56\x41\x00", 4);
  return bytes;
}

}  // namespace zelmo
