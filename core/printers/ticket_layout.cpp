/*
 * Works out what stands where on a ticket, apart from how it is printed. layout_kitchen_ticket
 * turns an order into lines whose segments sit at fractions of the line width; ticket_columns
 * picks those fractions, and place_segments later turns them into whole positions, opening further
 * rows for what does not fit. All three measure through functions passed in, so the same rules
 * serve characters and other units as long as width and measure agree. Labels need no columns:
 * push_label and push_label_with_code write their lines straight into a CodepageText buffer.
 */
#include "core/printers/ticket_layout.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/printers/ticket_text.hpp"
#include "core/text.hpp"

namespace zelmo {
namespace {

constexpr std::string_view kReturnPrintType = "RETURN_ITEM";

// An empty text counts as missing, so no heading or line is printed with a caption and nothing
// after it.
bool has_text(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// An order without a print type compares unequal and is not a return.
bool is_return(const Order& order) {
  return order.print_type == kReturnPrintType;
}

std::string_view return_heading(ReceiptLabelLanguage language) {
  return language == ReceiptLabelLanguage::english ? "Cancelled" : "БУЦААЛТ";
}

struct Caption {
  std::string_view type;
  std::string_view english;
  std::string_view mongolian;
};

constexpr Caption kCaptions[] = {
    {"Dining", "Dining", "ХООЛЛОХ"},
    {"Pickup", "Pickup", "АВЧ ЯВАХ"},
    {"TakeAway", "Take away", "АВЧ ЯВАХ"},
    {"Delivery", "Delivery", "ХҮРГЭЛТ"},
    {"PreOrder", "Pre-order", "УРЬДЧИЛСАН ЗАХИАЛГА"},
    {"TableOrder", "Table order", "ШИРЭЭ ЗАХИАЛГА"},
    {"Lunch", "Lunch", "ӨДРИЙН ХООЛ"},
    {"Event", "Event", "АРГА ХЭМЖЭЭ"},
};

std::string_view caption(std::string_view type, ReceiptLabelLanguage language) {
  // Types match exactly, including case; an unlisted one is printed as the order carries it. That
  // result is a view into the caller's text, so it must be copied before the order goes away.
  for (const Caption& c : kCaptions) {
    if (c.type == type) {
      return language == ReceiptLabelLanguage::english ? c.english : c.mongolian;
    }
  }
  return type;
}

std::string_view item_marker(const Order& order, const PrinterConfig& station) {
  // All markers are two characters wide, the same as the indent of a name's continuation lines, so
  // names stay aligned in character layouts. Returns use "- " even on a station that marks
  // additions.
  if (is_return(order) || !station.mark_additions) {
    return "- ";
  }
  return order.addition ? "+ " : "  ";
}

// The last four characters of the order's number, or the number padded with zeros to four.
std::string four_digit_number(const Order& order) {
  const std::string_view number = order.number ? std::string_view(*order.number) : "";
  const std::size_t chars = utf8::length(number);
  if (chars >= 4) {
    // Steps over whole characters, so a multi-byte one is never cut in half. "A-10234" has 7
    // characters, skips 3 and gives "0234"; "12" gets two zeros and gives "0012"; a missing number
    // gives "0000".
    std::size_t pos = 0;
    for (std::size_t i = 0; i < chars - 4; ++i) {
      utf8::next(number, pos);
    }
    return std::string(number.substr(pos));
  }
  return std::string(4 - chars, '0') + std::string(number);
}

std::string quantity_text(const OrderItem& item, bool with_price) {
  // The two spaces are part of the measured text: with prices "2x" is 4 characters wide, and
  // ticket_columns reserves that much.
  return (with_price ? "  " : "") + std::to_string(item.quantity) + "x";
}

TicketText plain(std::string text) {
  TicketText line;
  line.segments.push_back({std::move(text), 0.0f});
  return line;
}

TicketText bold(std::string text, bool centred = false) {
  TicketText line = plain(std::move(text));
  line.bold = true;
  line.centred = centred;
  return line;
}

void push_line(CodepageText& buffer, std::string_view text) {
  buffer.push_text(text);
  buffer.bytes.push_back('\n');
}

void push_wrapped(CodepageText& buffer, std::string_view text, std::size_t width) {
  for (const std::string& piece : wrap_chars(text, width)) {
    push_line(buffer, piece);
  }
}

}  // namespace

std::vector<std::string_view> space_separated_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // Runs of spaces and spaces at the ends give no empty words: " a  b " yields "a" and "b". After
  // the last word pos becomes size + 1, which ends the loop. The words are views, so `text` must
  // outlive them.
  while (pos <= text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > pos) {
      words.push_back(text.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return words;
}

TicketMetrics character_metrics(std::size_t width) {
  TicketMetrics metrics;
  metrics.width = width;
  // One unit is one character, not one byte, so Cyrillic text lines up. Names wrap by the same
  // rule as options and comments, and min_name keeps its default.
  metrics.measure = [](std::string_view text) { return utf8::length(text); };
  metrics.wrap = [](std::string_view text, std::size_t w) { return word_wrap(text, w); };
  metrics.wrap_name = metrics.wrap;
  return metrics;
}

TicketColumns ticket_columns(std::span<const OrderItem> items, bool with_price, std::size_t width) {
  return ticket_columns(items, with_price, character_metrics(width));
}

TicketColumns ticket_columns(std::span<const OrderItem> items, bool with_price,
                             const TicketMetrics& metrics) {
  const TextMeasure& measure = metrics.measure;
  // Lines are never narrower than one unit; a zero width would divide by zero.
  const long w = std::max<long>(static_cast<long>(metrics.width), 1);
  const float wf = static_cast<float>(w);
  const auto units = [&measure](std::string_view text) { return static_cast<long>(measure(text)); };
  const long space = units(" ");
  // The widest quantity sets the column for the whole ticket, with three digits as the least, so
  // ordinary quantities do not shift it.
  long q = units("000");
  for (const OrderItem& item : items) {
    q = std::max(q, units(quantity_text(item, with_price)));
  }
  // Before the name stands its item marker, after it at least one space.
  const long lead = std::max({units("- "), units("+ "), units("  ")}) + space;
  const auto name_width = [&](float quantity) { return std::lround(wf * quantity) - lead; };
  TicketColumns columns;
  long p = 0;
  if (with_price) {
    p = units("00000");
    for (const OrderItem& item : items) {
      p = std::max(p, units(format_money(item.price)));
    }
    // The price starts as far right as its widest text allows, but no further than 0.75 of the
    // line; the quantity ends a space before it and starts no further than 0.6. At width 48 with
    // 5-wide prices and 4-wide quantities, 43/48 is capped to 0.75 (column 36) and the quantity to
    // 0.6 (column 29), which leaves 29 - 3 = 26 for the name.
    const float price = std::min(static_cast<float>(std::max(w - p, 0L)) / wf, 0.75f);
    columns.price = price;
    columns.quantity = std::min(price - static_cast<float>(q + space) / wf, 0.6f);
  } else {
    columns.quantity = std::min(static_cast<float>(std::max(w - q, 0L)) / wf, 0.6f);
  }
  long name = name_width(columns.quantity);
  const long least = static_cast<long>(metrics.min_name);
  if (name < least) {
    // Too narrow to read: the quantity moves right until the name has its least width, as far
    // as the quantity still fits the line, and the price follows it or, when no longer room
    // is left, takes the line below.
    const float wanted = static_cast<float>(least + lead) / wf;
    const float room = static_cast<float>(std::max(w - q, 0L)) / wf;
    columns.quantity = std::max(columns.quantity, std::min(wanted, room));
    // When the quantity cannot move far enough, the name may still use the line up to its full
    // width less the marker. It then runs past the quantity's column, and place_segments moves the
    // quantity to a row of its own.
    name = std::max(name_width(columns.quantity), std::min(least, w - lead + space));
    if (columns.price) {
      const float after = columns.quantity + static_cast<float>(q + space) / wf;
      columns.price = std::max(*columns.price, after);
      // At width 24 with a least name of 12, a 4-wide quantity and a 5-wide price, the quantity
      // moves to 15/24 and the price to 20/24. As 20 + 5 is more than 24, the price goes on its
      // own line.
      columns.price_line = std::lround(wf * *columns.price) + p > w;
    }
  }
  // Wrapping needs a width of at least one, however narrow the paper.
  columns.name_width = static_cast<std::size_t>(std::max(name, 1L));
  return columns;
}

std::vector<TicketLine> layout_kitchen_ticket(const Order& order, const PrinterConfig& station,
                                              std::span<const OrderItem> items, std::size_t width) {
  return layout_kitchen_ticket(order, station, items, character_metrics(width));
}

std::vector<TicketLine> layout_kitchen_ticket(const Order& order, const PrinterConfig& station,
                                              std::span<const OrderItem> items,
                                              const TicketMetrics& metrics) {
  const std::size_t width = metrics.width;
  const TextMeasure& measure = metrics.measure;
  std::vector<TicketLine> lines;
  // A heading wider than the line goes on as many lines as it needs, word by word.
  const auto heading = [&](std::string text, bool centred = false) {
    if (measure(text) <= width) {
      lines.emplace_back(bold(std::move(text), centred));
      return;
    }
    for (std::string& piece : wrap_measured(text, width, measure)) {
      lines.emplace_back(bold(std::move(piece), centred));
    }
  };
  // What is left of the line after a prefix, at least one unit.
  const auto after = [&](std::string_view prefix) {
    const std::size_t used = measure(prefix);
    // The comparison comes first because the unsigned subtraction would wrap when the prefix fills
    // the line.
    return width > used ? width - used : std::size_t{1};
  };
  const ReceiptLabelLanguage language = station.language;
  if (is_return(order)) {
    heading(std::string(return_heading(language)), true);
  }
  if (has_text(order.type)) {
    // The caption is copied because the delivery date may be appended to it. The date is printed
    // only here, so an order without a type does not show it.
    std::string text(caption(*order.type, language));
    if (has_text(order.delivery_date)) {
      text += " - " + *order.delivery_date;
    }
    heading(std::move(text), true);
  }
  heading("#" + four_digit_number(order), station.paper_width == PaperWidth::mm80);
  if (has_text(order.table_name)) {
    heading("Table: " + *order.table_name);
  }
  if (has_text(order.waiter)) {
    heading("Waiter: " + *order.waiter);
  }
  heading("Date: " + ticket_time(order.created_at));

  const bool with_price = station.with_price;
  // Computed once over all items, so the header and every item share the same columns.
  const TicketColumns columns = ticket_columns(items, with_price, metrics);
  TicketText header;
  header.bold = true;
  header.segments.push_back({"Name", 0.0f});
  header.segments.push_back({"Qty", std::max(columns.quantity, 0.0f)});
  if (columns.price && !columns.price_line) {
    header.segments.push_back({"Price", *columns.price});
  }
  lines.emplace_back(std::move(header));
  if (columns.price_line) {
    TicketText price = bold("Price");
    // A position of 1.0 lies past the end of the line; place_segments pulls it back by the text's
    // width, which sets the price flush right. The item prices below use the same method.
    price.segments[0].x = 1.0f;
    lines.emplace_back(std::move(price));
  }
  lines.emplace_back(TicketRule{});
  lines.emplace_back(TicketBlank{1});

  const std::string_view marker = item_marker(order, station);
  // In characters the prefixes are 5 and 3 wide; the line is never narrower than 6 and 4.
  const std::size_t option_width = width > 6 ? after("   - ") : 1;
  const std::size_t comment_width = width > 4 ? after(" - ") : 1;
  for (const OrderItem& item : items) {
    // Only the first piece of a wrapped name carries the marker, the quantity and the price; later
    // pieces are indented by two spaces.
    const std::vector<std::string> name = metrics.wrap_name(item.name, columns.name_width);
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (i > 0) {
        lines.emplace_back(plain("  " + name[i]));
        continue;
      }
      TicketText first = plain(std::string(marker) + name[i]);
      first.segments.push_back({quantity_text(item, with_price), columns.quantity});
      if (columns.price && !columns.price_line) {
        first.segments.push_back({format_money(item.price), *columns.price});
      }
      lines.emplace_back(std::move(first));
    }
    // Below the whole name, so the price never splits it.
    if (columns.price_line && !name.empty()) {
      TicketText price = plain(format_money(item.price));
      price.segments[0].x = 1.0f;
      lines.emplace_back(std::move(price));
    }
    for (const std::string& option : item.options) {
      // Each wrapped piece repeats the dash prefix, so the prefix is taken off the width before
      // wrapping: 24 characters leave 19 for an option and 21 for a comment.
      for (const std::string& piece : metrics.wrap(option, option_width)) {
        lines.emplace_back(plain("   - " + piece));
      }
    }
    if (has_text(item.comment)) {
      for (const std::string& piece : metrics.wrap(*item.comment, comment_width)) {
        lines.emplace_back(plain(" - " + piece));
      }
    }
  }
  lines.emplace_back(TicketRule{});
  lines.emplace_back(TicketBlank{2});
  return lines;
}

std::vector<std::vector<PlacedSegment>> place_segments(const TicketText& line, std::size_t width,
                                                       const TextMeasure& measure,
                                                       std::size_t space) {
  // Starts with one row so that rows.back() is valid; a line without segments gives one empty row.
  std::vector<std::vector<PlacedSegment>> rows(1);
  const auto w = static_cast<long>(width);
  long end = 0;  // where the row's text ends so far
  for (const TicketSegment& segment : line.segments) {
    const auto size = static_cast<long>(measure(segment.text));
    const long wanted = segment.x > 0 ? std::lround(segment.x * static_cast<float>(width)) : 0;
    // A segment too far right is pulled back until it ends at the edge. The outer maximum comes
    // last, so one wider than the line starts at 0 and overruns the right edge instead of getting
    // a negative position.
    long x = std::max(std::min(wanted, w - size), 0L);
    if (end > 0) {
      x = std::max(x, end + static_cast<long>(space));
      // At width 48, "2x" wanted at 29 after a text of 46 is pushed to 47; it would end at 49, so
      // it opens a new row and stands flush right at 46. Nothing is overprinted or dropped.
      if (x + size > w) {
        rows.emplace_back();
        x = std::max(w - size, 0L);
      }
    }
    rows.back().push_back(
        {segment.text, static_cast<std::size_t>(x), static_cast<std::size_t>(size)});
    end = x + size;
  }
  return rows;
}

void push_label_item(CodepageText& buffer, const OrderItem& item, std::size_t width) {
  // The prefix is joined on before wrapping, so it counts towards the width and continuation lines
  // do not repeat it, unlike on the kitchen ticket.
  push_wrapped(buffer, std::to_string(item.quantity) + "x " + item.name, width);
  for (const std::string& option : item.options) {
    push_wrapped(buffer, " + " + option, width);
  }
  if (has_text(item.comment)) {
    push_wrapped(buffer, " + " + *item.comment, width);
  }
}

void push_label(CodepageText& buffer, const Order& order, const PrinterConfig& station,
                std::span<const OrderItem> items, std::size_t width) {
  if (is_return(order)) {
    // Headings and captions on labels go through push_line, which does not wrap; only item texts
    // and codes are fitted to the width.
    push_line(buffer, return_heading(station.language));
  }
  push_line(buffer, "Order No:" + short_order_number(order));
  for (const OrderItem& item : items) {
    push_label_item(buffer, item, width);
  }
  buffer.bytes.push_back('\n');
  push_line(buffer, short_datetime(order.created_at, '-'));
  buffer.bytes.push_back('\n');
}

void push_label_with_code(CodepageText& buffer, const Order& order, const PrinterConfig& station,
                          std::span<const OrderItem> items, std::size_t width, int copy,
                          int copies) {
  // A return shows its heading in the station's language in place of the "Type:" line, and an
  // order without a print type shows neither.
  if (has_text(order.print_type)) {
    if (is_return(order)) {
      push_line(buffer, return_heading(station.language));
    } else {
      push_line(buffer, "Type: " + *order.print_type);
    }
  }
  push_line(buffer, "Order No:" + short_order_number(order));
  if (has_text(order.table_name)) {
    push_line(buffer, "Table: " + *order.table_name);
  }
  push_line(buffer, "Date: " + short_datetime(order.created_at, '-'));
  // Checked ahead of the loop so that a label without codes does not print two separators with
  // nothing between them.
  const bool any_code = std::any_of(items.begin(), items.end(),
                                    [](const OrderItem& item) { return has_text(item.code); });
  if (any_code) {
    const std::string separator(width, '-');
    push_line(buffer, separator);
    for (const OrderItem& item : items) {
      if (has_text(item.code)) {
        push_wrapped(buffer, *item.code, width);
      }
    }
    push_line(buffer, separator);
  }
  for (const OrderItem& item : items) {
    push_label_item(buffer, item, width);
  }
  // A single copy gets no number. The second of three prints "2/3" after ten spaces, with `copy`
  // counted from 1.
  if (copies >= 2) {
    buffer.bytes.push_back('\n');
    push_line(buffer, std::string(10, ' ') + std::to_string(copy) + "/" + std::to_string(copies));
  }
  buffer.bytes.push_back('\n');
}

}  // namespace zelmo
