/*
 * Checks which stations receive an order, how its items are divided into copies, and the exact
 * bytes of text tickets and labels. The selection cases run whole orders through
 * render_station_tickets and reduce each ticket to a short line of station, copy counter and
 * summary. The later cases compare complete byte strings assembled from small helpers for bold
 * lines, rules and spacing. Copies come from splitting first by collection and then, where
 * `multiple` is set, by quantity, and the numbering is fixed after both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/logs/log.hpp"
#include "core/printers/ticket.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/escpos_raster.hpp"
#include "tests/support/log_capture.hpp"

namespace zelmo {
namespace {

using test::hex;

using test::item;

// The default type matters: counter() below reads the layout of a labelWithCode ticket. Channel
// "*" accepts an order from any channel or from none, so cases that are not about channels can
// ignore it.
PrinterConfig station(std::string id, std::vector<std::string> collections,
                      PrinterType type = PrinterType::label_with_code) {
  PrinterConfig s = test::with_printer(test::station(std::move(id), true, std::move(collections)),
                                       SocketEndpoint{"127.0.0.1", 9100});
  s.channel_id = "*";
  s.type = type;
  s.with_sound = true;
  return s;
}

// The copy counter a labelWithCode ticket prints ("          2/3"), or "-" without one.
std::string counter(const std::string& bytes) {
  // The first newline ends the last item line and the second opens the counter block, so the ten
  // spaces are matched only after an empty line. From "\n\n          2/3\n" the result is "2/3".
  const std::string spaces = "\n\n" + std::string(10, ' ');
  const std::size_t at = bytes.find(spaces);
  if (at == std::string::npos) {
    return "-";
  }
  const std::size_t start = at + spaces.size();
  return bytes.substr(start, bytes.find('\n', start) - start);
}

// One line per ticket: station, copy counter, summary.
std::vector<std::string> shown(const std::vector<StationTicket>& tickets) {
  // Keeps the order of the tickets, so comparing the result also checks station order and copy
  // order. A lone ticket reads "s - 2x Soup", the first of two "s 1/2 2x Soup".
  std::vector<std::string> out;
  for (const StationTicket& t : tickets) {
    out.push_back(t.config_id + " " + counter(t.bytes) + " " + t.summary);
  }
  return out;
}

TEST(StationTickets, SelectionSharesAndCopies) {
  struct Case {
    std::string name;
    std::optional<std::string> order_channel;
    std::vector<OrderItem> items;
    std::vector<PrinterConfig> stations;
    std::vector<std::string> expected;
  };
  // Called on the spot, so the name holds a finished station and not a function, unlike the two
  // lambdas that follow.
  const auto inactive = [] {
    PrinterConfig s = station("off", {"A"});
    s.active = false;
    return s;
  }();
  const auto on_channel = [](std::string channel) {
    PrinterConfig s = station("web", {"A"});
    s.channel_id = std::move(channel);
    return s;
  };
  const auto multiple = [](std::vector<std::string> collections) {
    PrinterConfig s = station("m", std::move(collections));
    s.multiple = true;
    return s;
  };
  const std::vector<OrderItem> soup = {item("Soup", 2, {"A"})};
  // A station with several collections gets one share for each, and an item in both appears in
  // both. With `multiple`, a quantity below one still yields one copy, so 3, 0 and -1 give 3 + 1 +
  // 1 = 5 tickets. Numbering runs on across shares: two of A and two of B end at 4/4 and do not
  // restart at 1/2.
  const std::vector<Case> cases = {
      {"inactive station", {}, soup, {inactive}, {}},
      {"star takes no channel", {}, soup, {station("s", {"A"})}, {"s - 2x Soup"}},
      {"star takes any channel", "web", soup, {station("s", {"A"})}, {"s - 2x Soup"}},
      {"exact channel", "web", soup, {on_channel("web")}, {"web - 2x Soup"}},
      {"channel is case-sensitive", "Web", soup, {on_channel("web")}, {}},
      {"other channel", "pos", soup, {on_channel("web")}, {}},
      {"order without channel", {}, soup, {on_channel("web")}, {}},
      {"matching items only, in order",
       {},
       {item("Soup", 2, {"A"}), item("Tea", 1, {"B"}), item("Bread", 3, {"C", "A"})},
       {station("s", {"A"})},
       {"s - 2x Soup, 3x Bread"}},
      {"no matching item", {}, {item("Tea", 1, {"B"})}, {station("s", {"A"})}, {}},
      {"no collections matches nothing", {}, soup, {station("s", {})}, {}},
      {"categories compared exactly", {}, {item("Soup", 1, {"a"})}, {station("s", {"A"})}, {}},
      {"one share per collection, an item in both on two tickets",
       {},
       {item("Soup", 2, {"A", "B"}), item("Tea", 1, {"B"})},
       {station("s", {"A", "B"})},
       {"s 1/2 2x Soup", "s 2/2 2x Soup, 1x Tea"}},
      {"stations in list order",
       {},
       {item("Soup", 2, {"A"}), item("Tea", 1, {"B"})},
       {station("b", {"B"}), inactive, station("a", {"A"})},
       {"b - 1x Tea", "a - 2x Soup"}},
      {"multiple: quantities 3, 0 and -1",
       {},
       {item("Soup", 3, {"A"}), item("Tea", 0, {"A"}), item("Rice", -1, {"A"})},
       {multiple({"A"})},
       {"m 1/5 1x Soup", "m 2/5 1x Soup", "m 3/5 1x Soup", "m 4/5 1x Tea", "m 5/5 1x Rice"}},
      {"copies numbered over all shares",
       {},
       {item("Soup", 2, {"A"}), item("Tea", 2, {"B"})},
       {multiple({"A", "B"})},
       {"m 1/4 1x Soup", "m 2/4 1x Soup", "m 3/4 1x Tea", "m 4/4 1x Tea"}},
  };
  for (const Case& c : cases) {
    Order order;
    order.id = "o1";
    order.number = "42";
    order.created_at = "2024-05-01 13:07";
    order.channel_id = c.order_channel;
    order.items = c.items;
    // An order that no station takes gives an empty list, not an empty ticket.
    EXPECT_EQ(shown(render_station_tickets(order, c.stations)), c.expected) << c.name;
  }
}

TEST(StationTickets, CarryTheStationAndTheCopyBytes) {
  Order order;
  order.number = "42";
  order.created_at = "2024-05-01 13:07";
  order.items = {item("Soup", 2, {"A"})};
  PrinterConfig s = station("k1", {"A"}, PrinterType::normal);
  s.multiple = true;
  s.with_sound = true;
  // Replaces the socket endpoint set by station(), so the check below proves that the ticket
  // carries the endpoint of the station as passed in.
  s.endpoint = SpoolerEndpoint{"Kitchen"};
  const std::vector<StationTicket> tickets = render_station_tickets(order, std::span(&s, 1));
  ASSERT_EQ(tickets.size(), 2u);
  OrderItem single = order.items[0];
  // The copies are rendered from an item of quantity 1, and the summary too describes the copy
  // ("1x Soup"), not the ordered 2.
  single.quantity = 1;
  for (int i = 0; i < 2; ++i) {
    const StationTicket& t = tickets[static_cast<std::size_t>(i)];
    EXPECT_EQ(t.config_id, "k1");
    EXPECT_EQ(t.endpoint, Endpoint{SpoolerEndpoint{"Kitchen"}});
    EXPECT_TRUE(t.with_sound);
    EXPECT_EQ(t.summary, "1x Soup");
    EXPECT_EQ(t.bytes, render_text_ticket(order, s, std::span(&single, 1), i + 1, 2).bytes);
  }
}

TEST(StationTickets, Summary) {
  const std::vector<OrderItem> five = {item("Soup", 2), item("Tea", 1), item("Bread", 3),
                                       item("Rice", 1), item("Milk", 4)};
  struct Case {
    std::size_t items;
    std::string expected;
  };
  // Three items are named and the rest are counted: five items give three names and "+2 more". The
  // number counts item lines, not quantities, so 1x Rice and 4x Milk add 2 and not 5.
  const Case cases[] = {
      {1, "2x Soup"},
      {3, "2x Soup, 1x Tea, 3x Bread"},
      {4, "2x Soup, 1x Tea, 3x Bread, +1 more"},
      {5, "2x Soup, 1x Tea, 3x Bread, +2 more"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ticket_summary(std::span(five).first(c.items)), c.expected) << c.items;
  }
}

TEST(SplitCopies, AHugeQuantityIsCutToTheBoundOnce) {
  test::CapturedLog capture;
  PrinterConfig s = station("m", {"A"});
  const std::vector<OrderItem> items = {item("Soup", 2'000'000'000), item("Tea", 2)};
  s.multiple = true;
  const std::vector<TicketCopy> copies = split_copies(s, items);
  // The bound applies to each item separately: 1000 copies of Soup and then 2 of Tea make 1002.
  // The size is asserted first because the following lines index into the list.
  ASSERT_EQ(copies.size(), std::size_t{kMaxCopiesPerItem} + 2);
  EXPECT_EQ(copies.front(), TicketCopy{item("Soup", 1)});
  // Index 999 is the last Soup, so the cut falls exactly at the bound and Tea starts right after
  // it.
  EXPECT_EQ(copies[kMaxCopiesPerItem - 1], TicketCopy{item("Soup", 1)});
  EXPECT_EQ(copies.back(), TicketCopy{item("Tea", 1)});
  // One warning for the item that was cut, not one per copy, and none for Tea, which is under the
  // bound.
  ASSERT_EQ(capture->lines().size(), 1u);
  EXPECT_NE(capture->lines()[0].find(" WARN zelmo_core::printers::ticket: "), std::string::npos)
      << capture->lines()[0];
  EXPECT_NE(capture->lines()[0].find("quantity=2000000000 max=1000"), std::string::npos)
      << capture->lines()[0];

  s.multiple = false;
  // Without `multiple` there is a single copy holding the whole list, and the huge quantity stays
  // as ordered because nothing is multiplied.
  EXPECT_EQ(split_copies(s, items), std::vector<TicketCopy>{items});
}

// --- Text tickets, bytes worked out by hand -----------------------------------------------

std::string bold(std::string_view text) {
  // Bold is switched off before the newline, so the line break is sent in normal weight. The
  // explicit length keeps the NUL byte, without which the string would end after two bytes.
  return "\x1b\x45\x01" + std::string(text) + std::string("\x1b\x45\x00\n", 4);
}

std::string rule(std::size_t dashes) {
  // The dashes stand between ESC ! 1 and ESC ! 0 and the line ends with CR LF, unlike the other
  // ticket lines, which end with a bare LF. Since ESC ! sets the whole print mode, a large-font
  // ticket has to select double width again after each rule.
  return "\x1b\x21\x01" + std::string(dashes, '-') + std::string("\x1b\x21\x00\r\n", 5);
}

std::string sp(std::size_t n) {
  return std::string(n, ' ');
}

const std::string kCut("\x1d\x56\x41\x00", 4);
const std::string kLeft("\x1b\x61\x00", 3);
const std::string kCentre("\x1b\x61\x01", 3);
const std::string kFontReset("\x1b\x21\x00", 3);
const std::string kDoubleWidth("\x1d\x21\x10", 3);

TEST(TextTicket, KitchenTicketGoldenBytes) {
  Order order;
  order.number = "7";
  order.created_at = "2024-05-01 13:07";  // not RFC 3339: printed as it stands
  OrderItem soup = item("Soup", 2);
  soup.options = {"no onion"};
  // Text tickets replace a control character with '?', so this prints as "hot?i"; raster tickets
  // leave it out.
  soup.comment = "hot\x1bi";  // ESC i would cut the paper
  OrderItem chicken = item("Chicken noodle soup", 2);
  chicken.price = 12500;

  const auto kitchen = [](PaperWidth paper, FontSize font) {
    PrinterConfig s = station("k1", {"A"}, PrinterType::normal);
    s.paper_width = paper;
    s.font_size = font;
    s.language = ReceiptLabelLanguage::english;
    return s;
  };
  PrinterConfig narrow_priced = kitchen(PaperWidth::mm58, FontSize::normal);
  narrow_priced.with_price = true;
  narrow_priced.codepage = Codepage::pc437;
  // Mongolian captions in code page 866 (Х 95, О 8E, Л 8B), sent with the station's own table
  // number, and no feeds for a short gap.
  PrinterConfig narrow_large = kitchen(PaperWidth::mm58, FontSize::large);
  narrow_large.codepage = Codepage::pc866;
  narrow_large.codepage_table = 3;
  narrow_large.language = ReceiptLabelLanguage::mongolian;
  narrow_large.ticket_gap = TicketGap::short_;

  struct Case {
    std::string name;
    PrinterConfig station;
    std::optional<std::string> type;
    OrderItem item;
    std::string expected;
  };
  // Columns line up by character count. At 80 mm normal, "Name" plus 25 spaces and "- Soup" plus
  // 23 both end at column 29, where "Qty" and "2x" begin. At 58 mm with prices the name column is
  // 18 wide, so "soup" wraps to an indented second line, and the price ends at column 32. At 58 mm
  // large, the 22-character date line is too long and breaks before "13:07". In the Mongolian case
  // the order type is translated, while "Date:", "Name" and "Qty" stay as they are.
  const Case cases[] = {
      {"80 normal", kitchen(PaperWidth::mm80, FontSize::normal), "Dining", soup,
       std::string("\x1b\x40\x1b\x74\x2e") + kCentre + bold("Dining") + bold("#0007") + kLeft +
           bold("Date: 2024.05.01 13:07") + bold("Name" + sp(25) + "Qty") + rule(64) + "\n" +
           "- Soup" + sp(23) + "2x\n" + "   - no onion\n" + " - hot?i\n" + rule(64) + "\n\n" +
           "\n\n\n" + kCut},
      {"58 normal with prices", narrow_priced, std::nullopt, chicken,
       std::string("\x1b\x40\x1b\x74\x00", 5) + bold("#0007") + bold("Date: 2024.05.01 13:07") +
           bold("Name" + sp(14) + "Qty" + sp(2) + "Price") + rule(42) + "\n" + "- Chicken noodle" +
           sp(2) + "  2x" + sp(1) + "12,500.00\n" + "  soup\n" + rule(42) + "\n\n" + "\n\n\n" +
           kCut},
      {"80 large", kitchen(PaperWidth::mm80, FontSize::large), "Dining", soup,
       std::string("\x1b\x40\x1b\x74\x2e") + kDoubleWidth + kCentre + bold("Dining") +
           bold("#0007") + kLeft + bold("Date: 2024.05.01 13:07") + bold("Name" + sp(10) + "Qty") +
           kFontReset + rule(64) + kDoubleWidth + "\n" + "- Soup" + sp(8) + "2x\n" +
           "   - no onion\n" + " - hot?i\n" + kFontReset + rule(64) + kDoubleWidth + "\n\n" +
           kFontReset + "\n\n\n" + kCut},
      {"58 large", narrow_large, "Dining", soup,
       std::string("\x1b\x40\x1b\x74\x03") + kDoubleWidth + kCentre +
           bold("\x95\x8e\x8e\x8b\x8b\x8e\x95") + kLeft + bold("#0007") + bold("Date: 2024.05.01") +
           bold("13:07") + bold("Name" + sp(7) + "Qty") + kFontReset + rule(42) + kDoubleWidth +
           "\n" + "- Soup" + sp(5) + "2x\n" + "   - no onion\n" + " - hot?i\n" + kFontReset +
           rule(42) + kDoubleWidth + "\n\n" + kFontReset + kCut},
  };
  for (const Case& c : cases) {
    // Station and order are copied because the loop changes both, while the cases stay constant.
    PrinterConfig s = c.station;
    Order o = order;
    o.type = c.type;
    o.items = {c.item};
    const std::string bytes = render_text_ticket(o, s, o.items, 1, 1).bytes;
    EXPECT_EQ(hex(bytes), hex(c.expected)) << c.name;
    // A receipt-type station prints the same kitchen ticket.
    s.type = PrinterType::receipt;
    EXPECT_EQ(render_text_ticket(o, s, o.items, 1, 1).bytes, bytes) << c.name;
  }
}

// Double width must start after the code page is selected and end before the feeds and the cut.
// This order has no number or type, so the checks look at the two ends of the ticket alone.
TEST(TextTicket, LargeFontBeginsAndEnds) {
  Order order;
  order.created_at = "2024-05-01 13:07";
  order.items = {item("Soup", 1)};
  PrinterConfig s = station("k1", {"A"}, PrinterType::normal);
  s.font_size = FontSize::large;
  s.codepage = Codepage::pc850;
  const std::string bytes = render_text_ticket(order, s, order.items, 1, 1).bytes;
  EXPECT_TRUE(bytes.starts_with(std::string("\x1b\x40\x1b\x74\x02\x1d\x21\x10", 8))) << hex(bytes);
  EXPECT_TRUE(bytes.ends_with(std::string("\n\n\x1b\x21\x00\n\n\n\x1d\x56\x41\x00", 12)))
      << hex(bytes);
}

Order label_order() {
  Order order;
  order.number = "123456";
  order.created_at = "2024-05-01T13:07:00Z";
  order.table_name = "5";
  OrderItem soup = item("Soup", 2);
  // An empty option is not skipped: it prints as a bare " + " line.
  soup.options = {"big", ""};
  soup.comment = "hot";
  // The code is printed by the labelWithCode layout between two dashed lines; the plain label
  // leaves it out.
  soup.code = "A1";
  order.items = {soup, item("Tea", 1)};
  return order;
}

TEST(TextTicket, Labels) {
  // The order time ends in Z, yet labels print 13:07 as written, without conversion to local time.
  // That is why this test needs no fixed time zone.
  const Order order = label_order();
  PrinterConfig s = station("l1", {"A"}, PrinterType::label);
  s.paper_width = PaperWidth::mm58;
  s.codepage = Codepage::pc437;
  // Raster and the feed gap are for kitchen tickets only.
  s.raster = true;
  s.ticket_gap = TicketGap::normal;
  const std::string label = std::string("\x1b\x40\x1b\x74\x00", 5) + "Order No:123456\n" +
                            "2x Soup\n" + " + big\n" + " + \n" + " + hot\n" + "1x Tea\n" + "\n" +
                            "2024-05-01 13:07\n\n" + kCut;
  EXPECT_EQ(hex(render_ticket_copy(order, s, order.items, 1, 1).bytes), hex(label));

  Order returned = order;
  // This print type puts the "Cancelled" line above the order number.
  returned.print_type = "RETURN_ITEM";
  s.type = PrinterType::label_with_code;
  s.paper_width = PaperWidth::mm80;
  s.language = ReceiptLabelLanguage::english;
  const std::string dashes(48, '-');
  // Builds everything around the counter, which is the one part that differs: nothing for copy 1
  // of 1, and an indented "2/3" after an empty line for copy 2 of 3. The ticket ends with a
  // newline and the cut in both cases.
  const auto with_code = [&](std::string_view counter) {
    return std::string("\x1b\x40\x1b\x74\x00", 5) + "Cancelled\n" + "Order No:123456\n" +
           "Table: 5\n" + "Date: 2024-05-01 13:07\n" + dashes + "\n" + "A1\n" + dashes + "\n" +
           "2x Soup\n" + " + big\n" + " + \n" + " + hot\n" + "1x Tea\n" + std::string(counter) +
           "\n" + kCut;
  };
  EXPECT_EQ(hex(render_ticket_copy(returned, s, returned.items, 1, 1).bytes), hex(with_code("")));
  EXPECT_EQ(hex(render_ticket_copy(returned, s, returned.items, 2, 3).bytes),
            hex(with_code("\n          2/3\n")));
}

TEST(TextTicket, RenderTicketPutsEveryCopyBackToBack) {
  Order order = label_order();
  order.items = {item("Soup", 3)};
  PrinterConfig s = station("l1", {"A"}, PrinterType::label_with_code);
  s.multiple = true;
  // Each copy is a complete ticket, from printer initialisation to cut, so the copies can simply
  // be joined and come out as separate slips. The item has no code, so the dashed block is absent.
  const auto copy = [](int i) {
    return std::string("\x1b\x40\x1b\x74\x2e") + "Order No:123456\n" + "Table: 5\n" +
           "Date: 2024-05-01 13:07\n" + "1x Soup\n" + "\n          " + std::to_string(i) +
           "/3\n\n" + kCut;
  };
  EXPECT_EQ(hex(render_ticket(order, s, order.items).bytes), hex(copy(1) + copy(2) + copy(3)));

  // Without `multiple` all items share one ticket, with no copy counter.
  s.multiple = false;
  // Two items show that they stay together, and "3x Soup" keeps its quantity instead of becoming
  // three tickets.
  order.items = {item("Soup", 3), item("Tea", 1)};
  EXPECT_EQ(hex(render_ticket(order, s, order.items).bytes),
            hex(std::string("\x1b\x40\x1b\x74\x2e") + "Order No:123456\n" + "Table: 5\n" +
                "Date: 2024-05-01 13:07\n" + "3x Soup\n" + "1x Tea\n" + "\n" + kCut));
}

}  // namespace
}  // namespace zelmo
