#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/config/station.hpp"
#include "core/escpos/codepage.hpp"
#include "core/order/order.hpp"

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

// Where the item table's columns stand for a set of items on a line of `width` characters.
struct TicketColumns {
  float quantity = 0.0f;       // start of the quantity column; may be below 0 on narrow lines
  std::optional<float> price;  // start of the price column, with prices only
  std::size_t name_width = 1;  // characters an item name is wrapped to
  bool operator==(const TicketColumns&) const = default;
};

TicketColumns ticket_columns(std::span<const OrderItem> items, bool with_price, std::size_t width);

// The lines of a kitchen ticket for `items` (one ticket's share of the order) on a line of
// `width` characters.
std::vector<TicketLine> layout_kitchen_ticket(const Order& order, const PrinterConfig& station,
                                              std::span<const OrderItem> items, std::size_t width);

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
