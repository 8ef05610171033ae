/*
 * Turns an order into ESC/POS bytes for the stations that take part in it. render_station_tickets
 * filters stations by activity and channel and items by collection, cuts each collection's share
 * into copies with split_copies and hands every copy to render_ticket_copy; render_ticket runs
 * only those last two steps on items given to it. render_ticket_copy tries a raster picture where
 * the station wants one and falls back to render_text_ticket, which fills one CodepageText buffer
 * with the job prefix, a body chosen by printer type, and the cut. Body code that switches
 * alignment or double width on must switch it off again.
 */
#include "core/printers/ticket.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/utf8.hpp"
#include "core/escpos/codepage.hpp"
#include "core/logs/log.hpp"
#include "core/printers/ticket_layout.hpp"

namespace zelmo {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kLogTarget = "zelmo_core::printers::ticket";

// The sv suffix keeps the final zero byte as part of the command. A view built from a plain char
// pointer would end before it, and the printer would take the next byte of the job as the
// parameter. The same holds for kAlignLeft and kFontReset.
constexpr std::string_view kCut = "\x1d\x56\x41\x00"sv;
constexpr std::string_view kAlignLeft = "\x1b\x61\x00"sv;
constexpr std::string_view kAlignCentre = "\x1b\x61\x01"sv;
constexpr std::string_view kFontReset = "\x1b\x21\x00"sv;
constexpr std::string_view kDoubleWidth = "\x1d\x21\x10"sv;
constexpr std::string_view kFeeds = "\n\n\n"sv;
constexpr std::size_t kTextBufferStart = 1024;

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool in_any_collection(const OrderItem& item, const std::vector<std::string>& collections) {
  return std::any_of(collections.begin(), collections.end(),
                     [&](const std::string& id) { return contains(item.categories, id); });
}

// A station set to "*" takes every order, even one without a channel; any other station needs an
// order that carries exactly its channel id.
bool takes_channel(const PrinterConfig& station, const Order& order) {
  return station.channel_id == "*" || (order.channel_id && *order.channel_id == station.channel_id);
}

// The printed lines of one line of a text kitchen ticket, its segments padded to their places.
std::vector<std::string> assemble_text_line(const TicketText& line, std::size_t width) {
  std::vector<std::string> out;
  const TextMeasure chars = [](std::string_view text) { return utf8::length(text); };
  for (const auto& row : place_segments(line, width, chars, 1)) {
    std::string text;
    // Where the row's text ends so far. place_segments never puts a later segment of a row before
    // that point, so the unsigned subtraction below cannot wrap. "- Soup" at 0 and "2x" at 29 come
    // out as 6 characters, 23 spaces and "2x".
    std::size_t column = 0;
    for (const PlacedSegment& segment : row) {
      text.append(segment.x - column, ' ');
      text.append(segment.text);
      column = segment.x + segment.width;
    }
    out.push_back(std::move(text));
  }
  return out;
}

void push_kitchen_lines(CodepageText& buffer, const Order& order, const PrinterConfig& station,
                        std::span<const OrderItem> items) {
  const bool large = station.font_size == FontSize::large;
  // A double-width character fills two columns, so the layout gets half of them: 48 becomes 24,
  // and an odd width rounds down.
  const std::size_t width = large ? buffer.width / 2 : buffer.width;
  if (large) {
    buffer.bytes.append(kDoubleWidth);
  }
  // The alignment last sent to the printer. Commands go out only when a line needs the other one,
  // so this flag must change together with every alignment command appended below.
  bool centred = false;
  for (const TicketLine& line : layout_kitchen_ticket(order, station, items, width)) {
    if (const auto* text = std::get_if<TicketText>(&line)) {
      if (text->centred != centred) {
        buffer.bytes.append(text->centred ? kAlignCentre : kAlignLeft);
        centred = text->centred;
      }
      for (const std::string& assembled : assemble_text_line(*text, width)) {
        if (text->bold) {
          buffer.push_bold_line(assembled);
        } else {
          buffer.push_text(assembled);
          buffer.bytes.push_back('\n');
        }
      }
    } else if (std::holds_alternative<TicketRule>(line)) {
      // A rule carries no alignment of its own, so left is restored before it when centred
      // headings came just above.
      if (centred) {
        buffer.bytes.append(kAlignLeft);
        centred = false;
      }
      // The rule always spans the paper in font B, so double width is dropped around it.
      if (large) {
        buffer.bytes.append(kFontReset);
      }
      buffer.push_rule(U'-');
      if (large) {
        buffer.bytes.append(kDoubleWidth);
      }
    } else if (const auto* blank = std::get_if<TicketBlank>(&line)) {
      // A negative count cast to size_t would ask for an enormous append, so it counts as zero.
      buffer.bytes.append(static_cast<std::size_t>(std::max(blank->count, 0)), '\n');
    }
  }
  if (centred) {
    buffer.bytes.append(kAlignLeft);
  }
  if (large) {
    buffer.bytes.append(kFontReset);
  }
  if (station.ticket_gap == TicketGap::normal) {
    buffer.bytes.append(kFeeds);
  }
}

}  // namespace

std::string ticket_summary(std::span<const OrderItem> items) {
  std::string summary;
  // Five items show three and end in ", +2 more"; three or fewer show all with no ending, and no
  // items give an empty text. The rest is counted in list entries, not in units.
  const std::size_t shown = std::min<std::size_t>(items.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) {
      summary += ", ";
    }
    summary += std::to_string(items[i].quantity) + "x " + items[i].name;
  }
  if (items.size() > shown) {
    summary += ", +" + std::to_string(items.size() - shown) + " more";
  }
  return summary;
}

std::vector<StationTicket> render_station_tickets(const Order& order,
                                                  std::span<const PrinterConfig> stations) {
  std::vector<StationTicket> tickets;
  for (const PrinterConfig& station : stations) {
    if (!station.active || !takes_channel(station, order)) {
      continue;
    }
    std::vector<OrderItem> matching;
    for (const OrderItem& item : order.items) {
      if (in_any_collection(item, station.collection_ids)) {
        matching.push_back(item);
      }
    }
    // A station without collections matches no item and ends here, so it never prints a ticket
    // with headings only.
    if (matching.empty()) {
      continue;
    }
    // An item in two of the station's collections is printed in both shares, on purpose: each
    // collection is a part of the kitchen that needs its own ticket.
    std::vector<TicketCopy> copies;
    // Copies come out grouped by collection in the station's order, and inside a collection in the
    // order of the items.
    for (const std::string& collection : station.collection_ids) {
      std::vector<OrderItem> share;
      for (const OrderItem& item : matching) {
        if (contains(item.categories, collection)) {
          share.push_back(item);
        }
      }
      if (share.empty()) {
        continue;
      }
      for (TicketCopy& copy : split_copies(station, share)) {
        copies.push_back(std::move(copy));
      }
    }
    // The total is known only after all shares are split, which is why rendering waits for a
    // second loop. Shares of 3 and 1 copies are numbered 1 to 4 of 4, not restarted per
    // collection.
    const int n = static_cast<int>(copies.size());
    for (int i = 0; i < n; ++i) {
      const TicketCopy& copy = copies[static_cast<std::size_t>(i)];
      StationTicket ticket;
      ticket.config_id = station.id;
      ticket.endpoint = station.endpoint;
      ticket.with_sound = station.with_sound;
      ticket.bytes = render_ticket_copy(order, station, copy, i + 1, n).bytes;
      ticket.summary = ticket_summary(copy);
      tickets.push_back(std::move(ticket));
    }
  }
  return tickets;
}

RenderedTicket render_ticket(const Order& order, const PrinterConfig& station,
                             std::span<const OrderItem> items,
                             std::optional<std::string_view> font_path) {
  // Items are not split by collection here, so each is taken once. Without `multiple`, an empty
  // item list still gives one ticket with headings and no items; with it, the result is empty.
  const std::vector<TicketCopy> copies = split_copies(station, items);
  const int n = static_cast<int>(copies.size());
  RenderedTicket all;
  for (int i = 0; i < n; ++i) {
    const TicketCopy& copy = copies[static_cast<std::size_t>(i)];
    all.bytes += render_ticket_copy(order, station, copy, i + 1, n, font_path).bytes;
  }
  return all;
}

std::vector<TicketCopy> split_copies(const PrinterConfig& station,
                                     std::span<const OrderItem> items) {
  std::vector<TicketCopy> copies;
  if (!station.multiple) {
    copies.emplace_back(items.begin(), items.end());
    return copies;
  }
  for (const OrderItem& item : items) {
    // A quantity of zero or less still gives one ticket, so the item is not lost. Quantities 2 and
    // 0 make three copies, each showing 1; a quantity of 5000 is logged and cut to 1000.
    int count = std::max(item.quantity, 1);
    if (count > kMaxCopiesPerItem) {
      log::warn(kLogTarget, "copies of one item cut to the most a station prints",
                {{"item", item.name}, {"quantity", item.quantity}, {"max", kMaxCopiesPerItem}});
      count = kMaxCopiesPerItem;
    }
    OrderItem single = item;
    single.quantity = 1;
    for (int i = 0; i < count; ++i) {
      copies.push_back(TicketCopy{single});
    }
  }
  return copies;
}

RenderedTicket render_ticket_copy(const Order& order, const PrinterConfig& station,
                                  std::span<const OrderItem> items, int copy, int copies,
                                  std::optional<std::string_view> font_path) {
  // Labels skip the raster path whatever the station's setting. The picture is not given `copy`
  // and `copies`; of the text forms only label_with_code prints them.
  if (station.raster && !prints_labels(station.type)) {
    auto picture = render_raster_ticket(order, station, items, font_path);
    if (picture) {
      return RenderedTicket{std::move(*picture)};
    }
    log::error(kLogTarget, "raster unavailable, using text",
               {{"error", picture.error()}, {"config", station.id}});
  }
  return render_text_ticket(order, station, items, copy, copies);
}

RenderedTicket render_text_ticket(const Order& order, const PrinterConfig& station,
                                  std::span<const OrderItem> items, int copy, int copies) {
  CodepageText buffer;
  buffer.bytes.reserve(kTextBufferStart);
  // The prefix selects the code page on the printer, so it must come before any text. The buffer's
  // own code page and width are set before the body is pushed, since the bodies take their line
  // width from it.
  buffer.bytes.append(
      text_job_prefix(codepage_selection(station.codepage, station.codepage_table)));
  buffer.codepage = station.codepage;
  buffer.width = static_cast<std::size_t>(chars_per_line(station.paper_width));
  // There is no default case: a printer type added without a case here would print nothing between
  // the prefix and the cut.
  switch (station.type) {
    case PrinterType::label:
      push_label(buffer, order, station, items, buffer.width);
      break;
    case PrinterType::label_with_code:
      push_label_with_code(buffer, order, station, items, buffer.width, copy, copies);
      break;
    case PrinterType::receipt:
    case PrinterType::normal:
      push_kitchen_lines(buffer, order, station, items);
      break;
  }
  buffer.bytes.append(kCut);
  return RenderedTicket{std::move(buffer.bytes)};
}

}  // namespace zelmo
