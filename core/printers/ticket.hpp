#pragma once

// Kitchen tickets and labels as ESC/POS bytes. `render_station_tickets` decides which stations
// take part in an order and which items each one gets, splits a station's share into copies
// and renders every copy, as a raster picture or as text in the station's code page. All of it
// runs on the caller's thread and keeps no state; the only shared data are the read-only
// fallback font faces of the raster engine.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/config/endpoint.hpp"
#include "core/config/station.hpp"
#include "core/order/order.hpp"

namespace zelmo {

class RasterCanvas;
class RasterFont;

// One printable ticket (one copy) of a station's share of an order.
struct StationTicket {
  std::string config_id;  // the station's id
  Endpoint endpoint;      // a copy of the station's endpoint
  bool with_sound = false;
  std::string bytes;    // the ESC/POS bytes of the ticket
  std::string summary;  // its first items for logs and the queue list: "2x Soup, 1x Tea, +2 more"

  bool operator==(const StationTicket&) const = default;
};

// The bytes of one copy, or of all copies of `render_ticket` back to back.
struct RenderedTicket {
  std::string bytes;

  bool operator==(const RenderedTicket&) const = default;
};

// The items of one ticket.
using TicketCopy = std::vector<OrderItem>;

// One item of quantity q makes at most this many tickets on a station printing one ticket per
// unit: no kitchen means more by a quantity, and a runaway one must not fill the spool.
inline constexpr int kMaxCopiesPerItem = 1000;

// "2x Soup, 1x Tea, 3x Bread, +2 more": the first three items and how many follow.
std::string ticket_summary(std::span<const OrderItem> items);

// Every ticket of the order on the stations that take part, in station order and, within a
// station, in copy order. Never fails: an order for none of the stations gives no tickets.
std::vector<StationTicket> render_station_tickets(const Order& order,
                                                  std::span<const PrinterConfig> stations);

// The items on the station with no active, channel or category test, every copy back to back.
// `font_path`, as in render_ticket_copy.
RenderedTicket render_ticket(const Order& order, const PrinterConfig& station,
                             std::span<const OrderItem> items,
                             std::optional<std::string_view> font_path = {});

// One copy holding all items, or with `multiple` one copy per unit of each item (at least one,
// at most kMaxCopiesPerItem), each holding that item alone with quantity 1.
std::vector<TicketCopy> split_copies(const PrinterConfig& station,
                                     std::span<const OrderItem> items);

// Copy `copy` of `copies`: a raster picture when the station wants one and a font is found,
// otherwise (and for labels always) text. A raster failure is logged as "raster unavailable,
// using text" and never reaches the caller. Printing passes no `font_path`, which searches the
// system font list; a path replaces that list.
RenderedTicket render_ticket_copy(const Order& order, const PrinterConfig& station,
                                  std::span<const OrderItem> items, int copy, int copies,
                                  std::optional<std::string_view> font_path = {});

RenderedTicket render_text_ticket(const Order& order, const PrinterConfig& station,
                                  std::span<const OrderItem> items, int copy, int copies);

// The kitchen ticket as a picture, or the reason it cannot be one: no usable font (searched
// in the system list without a path) or a page too tall to send.
Result<std::string, std::string> render_raster_ticket(
    const Order& order, const PrinterConfig& station, std::span<const OrderItem> items,
    std::optional<std::string_view> font_path = {});

// The pixel size of the raster ticket font on the station's paper and in its font size.
float ticket_font_px(const PrinterConfig& station);

// One text as a raster kitchen ticket draws it: its top-left corner and measured width, dots.
struct RasterText {
  std::string text;
  unsigned x = 0;
  std::size_t top = 0;
  unsigned width = 0;
  bool bold = false;
  bool operator==(const RasterText&) const = default;
};

// Draws the kitchen ticket onto the bottom of the page and answers what it drew where.
std::vector<RasterText> draw_ticket_lines(RasterCanvas& canvas, const Order& order,
                                          const PrinterConfig& station,
                                          std::span<const OrderItem> items, const RasterFont& font);

}  // namespace zelmo
