/*
 * Checks the layout step of ticket printing by comparing whole tickets with expected text. Kitchen
 * tickets come back as a list of rules, blanks and text lines, which a helper flattens into short
 * strings, so one comparison covers wording, order, bold, centring and column starts. Label
 * functions write into a codepage buffer instead, and their tests compare its bytes. The shared
 * builders give a fixed order and a minimal station. The kitchen tests also hold a fixed time
 * zone, because their tickets show converted local times.
 */
#include "core/printers/ticket_layout.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/builders.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo {
namespace {

using Shown = std::vector<std::string>;

// One line per laid-out line: bold and centred flags, then each segment's text and start.
Shown show(const std::vector<TicketLine>& lines) {
  Shown out;
  for (const TicketLine& line : lines) {
    // Rules and blanks are recognised first and everything else is taken as text. std::get throws
    // on another alternative, so a new kind of line needs its own branch here.
    if (std::holds_alternative<TicketRule>(line)) {
      out.emplace_back("rule");
    } else if (const auto* blank = std::get_if<TicketBlank>(&line)) {
      out.push_back("blank " + std::to_string(blank->count));
    } else {
      const auto& text = std::get<TicketText>(line);
      std::string s = text.bold ? "B" : ".";
      s += text.centred ? "C" : ".";
      for (const TicketSegment& seg : text.segments) {
        char x[32];
        // %g keeps six significant digits and drops trailing zeros. That hides float noise: 0.6f
        // prints as 0.6, and 11/24 as 0.458333, which is the form the expected strings must use.
        std::snprintf(x, sizeof x, "%g", static_cast<double>(seg.x));
        s += " \"" + seg.text + "\"@" + x;
      }
      out.push_back(s);
    }
  }
  return out;
}

using test::item;

// The values are picked to show formatting: the number is longer than the four characters a
// kitchen ticket shows, the time is in UTC and must shift to 13:07, and 3000.5 must gain a
// separator and a second decimal. The first name is long enough to wrap on narrow lines, and its
// item carries both an option and a comment.
Order sample_order() {
  Order order;
  order.id = "o1";
  order.number = "000123";
  order.created_at = "2024-05-01T05:07:00Z";
  order.type = "Dining";
  order.table_name = "5";
  order.waiter = "Bat";
  order.items = {
      item("Chicken noodle soup", 2, 12500, {"no onion"}, "hot"),
      item("Tea", 1, 3000.5),
  };
  return order;
}

// Sets just the fields the layout tests vary; the rest keep the defaults of PrinterConfig. Tests
// that need a printer type or addition marks set them on the returned copy.
PrinterConfig station(PaperWidth paper, bool with_price,
                      ReceiptLabelLanguage language = ReceiptLabelLanguage::english) {
  PrinterConfig s;
  s.id = "k1";
  s.paper_width = paper;
  s.with_price = with_price;
  s.language = language;
  return s;
}

// Takes the first list by value, so the shared pieces of an expected ticket stay unchanged when
// several cases are built from them.
Shown concat(Shown a, const Shown& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// GoogleTest builds a new fixture for each test, so the zone is in place before the test body runs
// and is held until it ends.
class KitchenLayout : public ::testing::Test {
 protected:
  // POSIX zone strings count hours west of UTC, so the minus sign means east: 05:07Z is expected
  // as 13:07. Writing +8 would move the expected times sixteen hours.
  test::ScopedTimeZone tz_{"XXX-8"};  // eight hours east of UTC
};

TEST_F(KitchenLayout, PaperWidthsWithAndWithoutPrices) {
  const Shown head = {
      R"(BC "Dining"@0)",
  };
  const Shown details = {
      R"(B. "Table: 5"@0)",
      R"(B. "Waiter: Bat"@0)",
      R"(B. "Date: 2024.05.01 13:07"@0)",
  };
  // The paper, not the character width, decides whether the number is centred: the 24-character
  // case on 80 mm paper still centres it, while 36 characters on 58 mm paper do not.
  const Shown centred_number = {R"(BC "#0123"@0)"};
  const Shown left_number = {R"(B. "#0123"@0)"};
  const Shown tail = {"rule", "blank 2"};
  const struct {
    const char* what;
    PaperWidth paper;
    // Characters per line, given apart from the paper because large text and raster fonts change
    // it. It drives the columns: at 36 characters a price starting at 0.75 begins at 27, and the
    // nine characters of "12,500.00" end exactly at 36, so the usual starts still fit.
    std::size_t width;
    bool with_price;
    Shown number;
    // Column headings and item lines. With prices the quantity is padded to four characters ("
    // 2x"); without them it stands unpadded ("2x"). A wrapped name continues under its first line,
    // indented by the width of the marker, before the options and the comment.
    Shown table;
  } cases[] = {
      {"80 mm text, prices",
       PaperWidth::mm80,
       48,
       true,
       centred_number,
       {
           R"(B. "Name"@0 "Qty"@0.6 "Price"@0.75)",
           "rule",
           "blank 1",
           R"(.. "- Chicken noodle soup"@0 "  2x"@0.6 "12,500.00"@0.75)",
           R"(.. "   - no onion"@0)",
           R"(.. " - hot"@0)",
           R"(.. "- Tea"@0 "  1x"@0.6 "3,000.50"@0.75)",
       }},
      {"58 mm text, prices",
       PaperWidth::mm58,
       32,
       true,
       left_number,
       {
           R"(B. "Name"@0 "Qty"@0.5625 "Price"@0.71875)",
           "rule",
           "blank 1",
           R"(.. "- Chicken noodle"@0 "  2x"@0.5625 "12,500.00"@0.71875)",
           R"(.. "  soup"@0)",
           R"(.. "   - no onion"@0)",
           R"(.. " - hot"@0)",
           R"(.. "- Tea"@0 "  1x"@0.5625 "3,000.50"@0.71875)",
       }},
      {"80 mm text, no prices",
       PaperWidth::mm80,
       48,
       false,
       centred_number,
       {
           R"(B. "Name"@0 "Qty"@0.6)",
           "rule",
           "blank 1",
           R"(.. "- Chicken noodle soup"@0 "2x"@0.6)",
           R"(.. "   - no onion"@0)",
           R"(.. " - hot"@0)",
           R"(.. "- Tea"@0 "1x"@0.6)",
       }},
      {"58 mm text, no prices",
       PaperWidth::mm58,
       32,
       false,
       left_number,
       {
           R"(B. "Name"@0 "Qty"@0.6)",
           "rule",
           "blank 1",
           R"(.. "- Chicken noodle"@0 "2x"@0.6)",
           R"(.. "  soup"@0)",
           R"(.. "   - no onion"@0)",
           R"(.. " - hot"@0)",
           R"(.. "- Tea"@0 "1x"@0.6)",
       }},
      {"58 mm raster, prices",
       PaperWidth::mm58,
       36,
       true,
       left_number,
       {
           R"(B. "Name"@0 "Qty"@0.6 "Price"@0.75)",
           "rule",
           "blank 1",
           R"(.. "- Chicken noodle"@0 "  2x"@0.6 "12,500.00"@0.75)",
           R"(.. "  soup"@0)",
           R"(.. "   - no onion"@0)",
           R"(.. " - hot"@0)",
           R"(.. "- Tea"@0 "  1x"@0.6 "3,000.50"@0.75)",
       }},
      {"80 mm large text, prices",
       PaperWidth::mm80,
       24,
       true,
       centred_number,
       {
           // The name column would be 7 characters: it keeps 8, and the prices go below.
           R"(B. "Name"@0 "Qty"@0.458333)",
           R"(B. "Price"@1)",
           "rule",
           "blank 1",
           R"(.. "- Chicken"@0 "  2x"@0.458333)",
           R"(.. "  noodle"@0)",
           R"(.. "  soup"@0)",
           R"(.. "12,500.00"@1)",
           R"(.. "   - no onion"@0)",
           R"(.. " - hot"@0)",
           R"(.. "- Tea"@0 "  1x"@0.458333)",
           R"(.. "3,000.50"@1)",
       }},
  };
  const Order order = sample_order();
  for (const auto& c : cases) {
    // The order of the pieces is part of the test: type, number, table, waiter and date, then the
    // item table, then the closing rule and blank lines.
    const Shown expected = concat(concat(concat(concat(head, c.number), details), c.table), tail);
    EXPECT_EQ(
        show(layout_kitchen_ticket(order, station(c.paper, c.with_price), order.items, c.width)),
        expected)
        << c.what;
  }
}

TEST_F(KitchenLayout, ColumnExamples) {
  const std::vector<OrderItem> items = {item("Soup", 1, 12500), item("Tea", 2, 9.5)};
  // The usual starts are 0.6 and 0.75. At 48 characters the price begins at 36 and "12,500.00"
  // ends at 45, so nothing has to move.
  EXPECT_EQ(ticket_columns(items, true, 48), (TicketColumns{0.6f, 0.75f, 26}));
  // Here 0.75 would put the price at 24, and nine characters would end at 33, one past the line.
  // The price therefore starts at 23 (23/32 = 0.71875) and the quantity at 18 (18/32 = 0.5625).
  // Marker 2 plus name 15 ends at 17, which leaves one free character before the quantity; its
  // four characters end at 22, again one short of the price.
  EXPECT_EQ(ticket_columns(items, true, 32), (TicketColumns{0.5625f, 0.71875f, 15}));
  EXPECT_EQ(ticket_columns(items, false, 48), (TicketColumns{0.6f, std::nullopt, 26}));
  // With no items the widths are the least ones: quantity 3, price 5.
  EXPECT_EQ(ticket_columns({}, true, 32), (TicketColumns{0.6f, 0.75f, 16}));
  // On 16 characters with prices the name column would shrink to one character: it keeps 8,
  // the quantity moves right and the prices go on their own lines.
  EXPECT_EQ(ticket_columns(items, true, 16), (TicketColumns{0.6875f, 1.0f, 8, true}));
  // Dropping the prices does not change the name or the quantity: 11/16 = 0.6875 leaves room for
  // the marker's 2 characters, 8 of name and one space.
  EXPECT_EQ(ticket_columns(items, false, 16), (TicketColumns{0.6875f, std::nullopt, 8}));
  // Lines too narrow for 8: the name takes what the marker leaves, the quantity stays inside.
  EXPECT_EQ(ticket_columns(items, true, 8), (TicketColumns{0.5f, 1.125f, 6, true}));
  // The marker alone fills two characters, so the name would get 0 and is held at 1. "1x" also
  // needs the whole line, so the quantity starts at 0.
  EXPECT_EQ(ticket_columns(items, false, 2), (TicketColumns{0.0f, std::nullopt, 1}));
}

TEST_F(KitchenLayout, NarrowLinesKeepReadableNamesAndPutPricesBelow) {
  Order order;
  // Text that is not a date is printed as it stands, which keeps this ticket independent of clock
  // and zone.
  order.created_at = "x";
  // The items are passed separately and order.items stays empty: the ticket prints the list it is
  // given, not the one in the order.
  const std::vector<OrderItem> items = {item("Chicken noodle soup", 1, 12500)};
  // No type, table or waiter is set, so their lines are absent, while a missing number still
  // prints as zeros. "Chicken noodle" has 14 characters against a name column of 8, so each word
  // gets a line, and the price follows the last of them.
  const Shown sixteen = {
      R"(B. "#0000"@0)",
      R"(B. "Date: x"@0)",
      R"(B. "Name"@0 "Qty"@0.6875)",
      R"(B. "Price"@1)",
      "rule",
      "blank 1",
      R"(.. "- Chicken"@0 "  1x"@0.6875)",
      R"(.. "  noodle"@0)",
      R"(.. "  soup"@0)",
      R"(.. "12,500.00"@1)",
      "rule",
      "blank 2",
  };
  EXPECT_EQ(show(layout_kitchen_ticket(order, station(PaperWidth::mm58, true), items, 16)),
            sixteen);
}

TEST_F(KitchenLayout, EmptyTicketAndItemsWithoutName) {
  Order order;
  order.number = "7";
  order.created_at = "2024-05-01 13:07";
  // An empty item list still prints the headings and both rules. There is no "Price" heading
  // because the station has prices off.
  const Shown empty = {
      R"(BC "#0007"@0)",
      R"(B. "Date: 2024.05.01 13:07"@0)",
      R"(B. "Name"@0 "Qty"@0.6)",
      "rule",
      "blank 1",
      "rule",
      "blank 2",
  };
  EXPECT_EQ(show(layout_kitchen_ticket(order, station(PaperWidth::mm80, false), {}, 48)), empty);

  // A name of nothing but spaces suppresses the whole item line, quantity included, yet the
  // options and the comment still print. The empty option gives no line.
  const std::vector<OrderItem> items = {
      item("  ", 3, 0, {"extra cheese on top", ""}, "well done please")};
  // The prefixes "   - " and " - " take 5 and 3 of the 16 characters. "extra cheese" has 12
  // characters and misses the 11 left by one, so it breaks; "cheese on" fits, but adding "top"
  // would make 13.
  const Shown nameless = {
      R"(BC "#0007"@0)",
      R"(B. "Date: 2024.05.01"@0)",  // a heading wider than the line wraps on words
      R"(B. "13:07"@0)",
      R"(B. "Name"@0 "Qty"@0.6875)",
      "rule",
      "blank 1",
      R"(.. "   - extra"@0)",
      R"(.. "   - cheese on"@0)",
      R"(.. "   - top"@0)",
      R"(.. " - well done"@0)",
      R"(.. " - please"@0)",
      "rule",
      "blank 2",
  };
  // 16 characters: options wrap to 11, comments to 13.
  EXPECT_EQ(show(layout_kitchen_ticket(order, station(PaperWidth::mm80, false), items, 16)),
            nameless);
}

TEST_F(KitchenLayout, NumberAndDateLines) {
  // The number is cut or zero-filled to four characters, not bytes: Ө takes two bytes in UTF-8,
  // yet "Ө1" gets two zeros and "ӨӨ12" none. Missing and empty numbers both give "#0000". A time
  // with an offset is converted, so 05:07+05:00 is 00:07 UTC and prints as 08:07; a time without a
  // zone keeps its digits.
  const struct {
    std::optional<std::string> number;
    std::string created_at;
    std::string number_line;
    std::string date_line;
  } cases[] = {
      {"123456", "2024-05-01T05:07:00Z", "#3456", "Date: 2024.05.01 13:07"},
      {"7", "2024-05-01 13:07", "#0007", "Date: 2024.05.01 13:07"},
      {std::nullopt, "yesterday", "#0000", "Date: yesterday"},
      {"", "2024-05-01T05:07:00+05:00", "#0000", "Date: 2024.05.01 08:07"},
      {"ӨӨ12", "2024-05-01T05:07:00Z", "#ӨӨ12", "Date: 2024.05.01 13:07"},
      {"Ө1", "2024-05-01T05:07:00Z", "#00Ө1", "Date: 2024.05.01 13:07"},
  };
  for (const auto& c : cases) {
    Order order;
    order.number = c.number;
    order.created_at = c.created_at;
    const Shown lines =
        show(layout_kitchen_ticket(order, station(PaperWidth::mm58, false), {}, 32));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "B. \"" + c.number_line + "\"@0");
    EXPECT_EQ(lines[1], "B. \"" + c.date_line + "\"@0");
  }
}

TEST_F(KitchenLayout, CaptionsByLanguage) {
  using L = ReceiptLabelLanguage;
  // Type names match by exact case, so "dining" is printed untranslated, as is an unknown type. A
  // delivery date is appended after " - " if it is not empty, but never makes a caption alone:
  // without a type there is none.
  const struct {
    std::optional<std::string> type;
    std::optional<std::string> delivery_date;
    L language;
    std::optional<std::string> caption;
  } cases[] = {
      {"Dining", {}, L::english, "Dining"},
      {"Dining", {}, L::mongolian, "ХООЛЛОХ"},
      {"Pickup", {}, L::english, "Pickup"},
      {"Pickup", {}, L::mongolian, "АВЧ ЯВАХ"},
      {"TakeAway", {}, L::english, "Take away"},
      {"TakeAway", {}, L::mongolian, "АВЧ ЯВАХ"},
      {"Delivery", {}, L::english, "Delivery"},
      {"Delivery", {}, L::mongolian, "ХҮРГЭЛТ"},
      {"PreOrder", {}, L::english, "Pre-order"},
      {"PreOrder", {}, L::mongolian, "УРЬДЧИЛСАН ЗАХИАЛГА"},
      {"TableOrder", {}, L::english, "Table order"},
      {"TableOrder", {}, L::mongolian, "ШИРЭЭ ЗАХИАЛГА"},
      {"Lunch", {}, L::english, "Lunch"},
      {"Lunch", {}, L::mongolian, "ӨДРИЙН ХООЛ"},
      {"Event", {}, L::english, "Event"},
      {"Event", {}, L::mongolian, "АРГА ХЭМЖЭЭ"},
      {"dining", {}, L::mongolian, "dining"},
      {"Catering", {}, L::english, "Catering"},
      {"PreOrder", "2024-05-02 12:00", L::english, "Pre-order - 2024-05-02 12:00"},
      {"Delivery", "", L::mongolian, "ХҮРГЭЛТ"},
      {std::nullopt, "2024-05-02 12:00", L::english, std::nullopt},
      {"", "2024-05-02 12:00", L::english, std::nullopt},
  };
  for (const auto& c : cases) {
    Order order;
    order.number = "1";
    order.created_at = "x";
    order.type = c.type;
    order.delivery_date = c.delivery_date;
    const Shown lines =
        show(layout_kitchen_ticket(order, station(PaperWidth::mm80, false, c.language), {}, 48));
    if (c.caption) {
      EXPECT_EQ(lines[0], "BC \"" + *c.caption + "\"@0") << c.type.value_or("(none)");
    } else {
      // When the caption is left out no gap remains, so the number moves up to the first line.
      EXPECT_EQ(lines[0], R"(BC "#0001"@0)") << c.type.value_or("(none)");
    }
  }
}

TEST_F(KitchenLayout, ReturnHeadingAndItemMarkers) {
  // Additions are marked only if the station asks for it: "+ " for an addition and two spaces
  // otherwise, so names stay aligned. A return overrides both with "- " and adds a heading. The
  // print type is matched by exact case, so "return_item" counts as an ordinary ticket.
  const struct {
    std::optional<std::string> print_type;
    bool mark_additions;
    bool addition;
    ReceiptLabelLanguage language;
    std::optional<std::string> heading;
    std::string marker;
  } cases[] = {
      {std::nullopt, false, false, ReceiptLabelLanguage::english, {}, "- "},
      {std::nullopt, false, true, ReceiptLabelLanguage::english, {}, "- "},
      {std::nullopt, true, false, ReceiptLabelLanguage::english, {}, "  "},
      {std::nullopt, true, true, ReceiptLabelLanguage::english, {}, "+ "},
      {"RETURN_ITEM", true, true, ReceiptLabelLanguage::english, "Cancelled", "- "},
      {"RETURN_ITEM", true, false, ReceiptLabelLanguage::mongolian, "БУЦААЛТ", "- "},
      {"return_item", true, true, ReceiptLabelLanguage::english, {}, "+ "},
  };
  for (const auto& c : cases) {
    Order order;
    order.created_at = "x";
    order.print_type = c.print_type;
    order.addition = c.addition;
    PrinterConfig s = station(PaperWidth::mm58, false, c.language);
    s.mark_additions = c.mark_additions;
    const std::vector<OrderItem> items = {item("Soup", 1)};
    const Shown lines = show(layout_kitchen_ticket(order, s, items, 32));
    std::size_t at = 0;
    if (c.heading) {
      EXPECT_EQ(lines[at++], "BC \"" + *c.heading + "\"@0");
    }
    EXPECT_EQ(lines[at], R"(B. "#0000"@0)");
    // Five lines after the number comes the first item: date, column headings, rule and blank line
    // lie between.
    EXPECT_EQ(lines[at + 5], ".. \"" + c.marker + "Soup\"@0 \"1x\"@0.6");
  }
}

// This test sets no time zone, and the label is expected to show the hour as written, even with a
// trailing Z. Unlike a kitchen ticket, a label keeps an empty option as a bare " + " line, while
// an empty comment gives none.
TEST(LabelLayout, Label) {
  Order order;
  order.number = "2405010042";
  order.created_at = "2024-05-01T13:07:00Z";
  order.items = {item("Soup", 2, 0, {"big", ""}, "no salt"), item("Chicken soup", 1, 0, {}, "")};
  PrinterConfig s = station(PaperWidth::mm58, false, ReceiptLabelLanguage::mongolian);
  s.type = PrinterType::label;

  CodepageText buffer{.bytes = {}, .width = 32, .codepage = Codepage::mongolian};
  push_label(buffer, order, s, order.items, 32);
  EXPECT_EQ(buffer.bytes,
            "Order No:42\n"
            "2x Soup\n"
            " + big\n"
            " + \n"
            " + no salt\n"
            "1x Chicken soup\n"
            "\n"
            "2024-05-01 13:07\n"
            "\n");

  // A return starts with its heading in the station's language; items are cut to the width.
  order.print_type = "RETURN_ITEM";
  // The label functions write into the caller's buffer, so it is emptied to compare the second
  // label alone.
  buffer.bytes.clear();
  // The subspan leaves out the soup. At 8 characters "1x Chicken soup" breaks inside a word, after
  // "1x Chick", because labels cut by characters and do not wrap on words. The order number line
  // is longer than 8 and stays whole.
  push_label(buffer, order, s, std::span(order.items).subspan(1), 8);
  EXPECT_EQ(buffer.bytes,
            "\xC1\xD3\xD6\xC0\xC0\xCB\xD2\n"  // БУЦААЛТ
            "Order No:42\n"
            "1x Chick\n"
            "en soup\n"
            "\n"
            "2024-05-01 13:07\n"
            "\n");
}

TEST(LabelLayout, LabelWithCode) {
  Order order;
  order.number = "24050100";
  order.created_at = "2024-05-01 13:07";
  order.table_name = "T4";
  order.print_type = "Dine";
  // The codes are an ordinary one, an empty one, which gets no line, and one of ten characters,
  // which is cut into 8 and 2.
  order.items = {item("Soup", 1, 0, {}, {}, "A1"), item("Tea", 2, 0, {"lemon"}, {}, ""),
                 item("Bun", 1, 0, {}, {}, "0123456789")};
  PrinterConfig s = station(PaperWidth::mm58, false);
  s.type = PrinterType::label_with_code;

  CodepageText buffer{.bytes = {}, .width = 8, .codepage = Codepage::pc437};
  // The last three arguments are the width, the copy and the number of copies. The width also sets
  // the length of the dashed separators, while the type, table and date lines run past it uncut.
  push_label_with_code(buffer, order, s, order.items, 8, 2, 3);
  EXPECT_EQ(buffer.bytes,
            "Type: Dine\n"
            "Order No:\n"
            "Table: T4\n"
            "Date: 2024-05-01 13:07\n"
            "--------\n"
            "A1\n"
            "01234567\n"
            "89\n"
            "--------\n"
            "1x Soup\n"
            "2x Tea\n"
            " + lemon\n"
            "1x Bun\n"
            "\n"
            "          2/3\n"
            "\n");

  // The only copy has no counter; without codes there are no separators.
  order.print_type = "RETURN_ITEM";
  order.table_name.reset();
  const std::vector<OrderItem> plain = {item("Tea", 1)};
  buffer.bytes.clear();
  push_label_with_code(buffer, order, s, plain, 32, 1, 1);
  EXPECT_EQ(buffer.bytes,
            "Cancelled\n"
            "Order No:\n"
            "Date: 2024-05-01 13:07\n"
            "1x Tea\n"
            "\n");

  // An empty print type drops the "Type:" line altogether. The counter depends on the total, so
  // the first copy of two has one.
  order.print_type = "";
  buffer.bytes.clear();
  push_label_with_code(buffer, order, s, plain, 32, 1, 2);
  EXPECT_EQ(buffer.bytes,
            "Order No:\n"
            "Date: 2024-05-01 13:07\n"
            "1x Tea\n"
            "\n"
            "          1/2\n"
            "\n");
}

TEST(LabelLayout, ControlCharactersInOrderTextBecomeQuestionMarks) {
  // ESC @ and GS V are printer commands in ESC/POS, so left in the text they would reset the
  // printer or cut the paper. Only the control byte is replaced, one for one; the printable bytes
  // after it remain as text.
  const OrderItem soup = item("Soup\x1B\x40", 1, 0, {"\x1D\x56\x41"});
  CodepageText buffer{.bytes = {}, .width = 32, .codepage = Codepage::mongolian};
  push_label_item(buffer, soup, 32);
  EXPECT_EQ(buffer.bytes, "1x Soup?@\n + ?VA\n");

  // The same for an order as it arrives from the back end or a local web page.
  const auto order = parse_order(
      R"({"id":"o1","number":"A1","createdAt":"2024-05-01 13:07","tableName":"\u001b\u0064\u0005",)"
      R"("printType":"x","items":[{"name":"Tea\n\u001dV\u0000","quantity":1,"price":1,"code":"\u0010\u0004\u0001"}]})");
  // Ends the test before a failed parse is dereferenced. The JSON sits in raw strings, so its
  // escapes are decoded by parse_order and the control characters, a zero among them, arrive
  // inside the fields.
  ASSERT_TRUE(order.has_value()) << order.error().message;
  PrinterConfig station_config = station(PaperWidth::mm58, false);
  station_config.type = PrinterType::label_with_code;
  buffer.bytes.clear();
  push_label_with_code(buffer, *order, station_config, order->items, 32, 1, 1);
  EXPECT_EQ(buffer.bytes,
            "Type: x\n"
            "Order No:A1\n"
            "Table: ?d?\n"
            "Date: 2024-05-01 13:07\n" +
                std::string(32, '-') + "\n???\n" + std::string(32, '-') +
                "\n"
                "1x Tea??V?\n"
                "\n");
}

}  // namespace
}  // namespace zelmo
