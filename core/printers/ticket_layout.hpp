#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/config/station.hpp"
#include "core/escpos/codepage.hpp"
#include "core/order/order.hpp"
#include "core/printers/receipt_text.hpp"

namespace zelmo {

// A piece of a ticket line starting at the fraction x (0 to 1) of the line width. Renderers
// place it at x × W rounded, pulled left so it ends inside the line, never left of 0.
struct TicketSegment {
  std::string text;
  float x = 0.0f;
  bool operator==(const TicketSegment&) const = default;
};

struct TicketText {
  std::vector<TicketSegment> segments;
  bool bold = false;
  bool centred = false;
  bool operator==(const TicketText&) const = default;
};

// A separator across the whole line.
struct TicketRule {
  bool operator==(const TicketRule&) const = default;
};

struct TicketBlank {
  int count = 1;
  bool operator==(const TicketBlank&) const = default;
};

// One laid-out line of a kitchen ticket, the same for the text and the raster renderer.
using TicketLine = std::variant<TicketText, TicketRule, TicketBlank>;

// The words of a text split at spaces (U+0020 only), without the empty pieces of leading,
// trailing or repeated spaces.
std::vector<std::string_view> space_separated_words(std::string_view text);

// How a renderer counts the width of its lines: characters for text tickets, dots of the
// ticket font for pictures. The layout works in that unit throughout.
struct TicketMetrics {
  std::size_t width = 0;  // the line
  TextMeasure measure;
  // Options and comments are wrapped with this, item names with wrap_name; headings with
  // wrap_measured.
  std::function<std::vector<std::string>(std::string_view, std::size_t)> wrap;
  std::function<std::vector<std::string>(std::string_view, std::size_t)> wrap_name;
  std::size_t min_name = 8;  // the narrowest name column that still reads
};

// A line of `width` characters: names, options and comments wrap on spaces with word_wrap.
TicketMetrics character_metrics(std::size_t width);

// Where the item table's columns stand for a set of items.
struct TicketColumns {
  float quantity = 0.0f;       // start of the quantity column; may be below 0 on narrow lines
  std::optional<float> price;  // start of the price column, with prices only
  std::size_t name_width = 1;  // what an item name is wrapped to
  // The row cannot hold a readable name beside the quantity and the price: each price goes on
  // the line below its item's name, right-aligned.
  bool price_line = false;
  bool operator==(const TicketColumns&) const = default;
};

TicketColumns ticket_columns(std::span<const OrderItem> items, bool with_price, std::size_t width);
TicketColumns ticket_columns(std::span<const OrderItem> items, bool with_price,
                             const TicketMetrics& metrics);

// The lines of a kitchen ticket for `items` (one ticket's share of the order) on a line of
// `width` characters, or of the metrics' width in its unit.
std::vector<TicketLine> layout_kitchen_ticket(const Order& order, const PrinterConfig& station,
                                              std::span<const OrderItem> items, std::size_t width);
std::vector<TicketLine> layout_kitchen_ticket(const Order& order, const PrinterConfig& station,
                                              std::span<const OrderItem> items,
                                              const TicketMetrics& metrics);

// A segment placed on a printed row, in the metrics' unit.
struct PlacedSegment {
  std::string_view text;
  std::size_t x = 0;
  std::size_t width = 0;
  bool operator==(const PlacedSegment&) const = default;
};

// The rows a line's segments print on. Each starts at its column, pulled left so it ends
// inside the line, and at least `space` after the segment before it; one that would then run
// past the edge starts a row of its own, right-aligned, so no two segments ever touch.
std::vector<std::vector<PlacedSegment>> place_segments(const TicketText& line, std::size_t width,
                                                       const TextMeasure& measure,
                                                       std::size_t space);

// One item of a label: "2x Soup", its options and comment, each cut to the width.
void push_label_item(CodepageText& buffer, const OrderItem& item, std::size_t width);

// The label layout, written between the job prefix and the cut.
void push_label(CodepageText& buffer, const Order& order, const PrinterConfig& station,
                std::span<const OrderItem> items, std::size_t width);

// The labelWithCode layout for copy `copy` of `copies`; the counter shows from two copies on.
void push_label_with_code(CodepageText& buffer, const Order& order, const PrinterConfig& station,
                          std::span<const OrderItem> items, std::size_t width, int copy,
                          int copies);

}  // namespace zelmo
