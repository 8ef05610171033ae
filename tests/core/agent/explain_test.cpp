/*
 * Pins, character for character, the text that explain_unrouted_order builds from a set of
 * stations and an order. Each row of one table gives the stations, the order's channel and its
 * items; the loop puts them into a fresh Order and compares the whole string. Where an item has a
 * category, the expected text lists categories and channels; where none has, it lists the item
 * names instead.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/agent.hpp"
#include "tests/support/builders.hpp"

namespace zelmo {
namespace {

// The endpoint is the same for each station made here, as no expected text shows it. The cases
// vary only the channel, the categories and the active flag, and these decide the station lists.
PrinterConfig station(std::string id, std::string channel, std::vector<std::string> categories,
                      bool active = true) {
  PrinterConfig s = test::with_printer(test::station(std::move(id), active, std::move(categories)),
                                       SocketEndpoint{"127.0.0.1", 9100});
  s.channel_id = std::move(channel);
  return s;
}

OrderItem item(std::string name, std::vector<std::string> categories) {
  return test::item(std::move(name), 1, std::move(categories));
}

TEST(ExplainUnroutedOrder, Texts) {
  // From these three the expected lists are soup, grill, soup, drinks and pos, *: the second soup
  // stays, while hidden and web drop out with the inactive station.
  const std::vector<PrinterConfig> kitchen = {
      station("hot", "pos", {"soup", "grill", "soup"}),
      station("off", "web", {"hidden"}, /*active=*/false),
      station("bar", "*", {"drinks"}),
  };
  const struct {
    const char* what;
    std::vector<PrinterConfig> stations;
    std::optional<std::string> channel;
    std::vector<OrderItem> items;
    // Order categories sort by byte, not by alphabet: "Bakery" (B is 0x42) comes before "bakery"
    // (b is 0x62), an escape character before "nl", and Cyrillic after ASCII because its UTF-8
    // lead bytes are above 0x7f.
    std::string text;
  } cases[] = {
      {"categories sorted in byte order and unique; station lists keep order and repeats; "
       "inactive stations left out",
       kitchen,
       "web",
       {item("Tea", {"drinks", "Bakery"}), item("Bun", {"bakery", "drinks"}), item("Water", {})},
       R"(order categories ["Bakery", "bakery", "drinks"] match none of the configured stations )"
       R"(["soup", "grill", "soup", "drinks"] (order channel "web", stations accept ["pos", "*"]))"},
      {"absent channel shows as a dash",
       kitchen,
       std::nullopt,
       {item("Tea", {"drinks"})},
       R"(order categories ["drinks"] match none of the configured stations )"
       R"(["soup", "grill", "soup", "drinks"] (order channel "-", stations accept ["pos", "*"]))"},
      {"quotes, backslashes and control characters escaped, Cyrillic as it stands",
       {station("a", "ch\"1", {"Шөл", "a\\b"})},
       "ка\\нал",
       {item("x", {"Хоол \"шинэ\"", "tab\there"}), item("y", {"nl\nx", "\x1b"})},
       R"(order categories ["\u{1b}", "nl\nx", "tab\there", "Хоол \"шинэ\""] match none of the )"
       R"(configured stations ["Шөл", "a\\b"] (order channel "ка\\нал", stations accept )"
       R"(["ch\"1"]))"},
      {"no active station: empty lists",
       {station("off", "pos", {"soup"}, false)},
       "pos",
       {item("Soup", {"soup"})},
       R"(order categories ["soup"] match none of the configured stations [] (order channel )"
       R"("pos", stations accept []))"},
      {"no item carries a category: the item names, in order, repeats kept",
       kitchen,
       "pos",
       {item("Бууз", {}), item("Say \"hi\"", {}), item("Бууз", {}), item("", {})},
       "none of these items carry a category: [\"Бууз\", \"Say \\\"hi\\\"\", \"Бууз\", \"\"] "
       "\u2014 assign categories to them in the Zelmo backend, or no station can ever claim "
       "them. Configured stations expect [\"soup\", \"grill\", \"soup\", \"drinks\"]"},
      {"no items and no stations",
       {},
       std::nullopt,
       {},
       "none of these items carry a category: [] \u2014 assign categories to them in the Zelmo "
       "backend, or no station can ever claim them. Configured stations expect []"},
  };
  for (const auto& c : cases) {
    Order order;
    order.id = "o-1";
    order.channel_id = c.channel;
    order.items = c.items;
    // The call describes what it is given and does not check for a match. In the first row the
    // order has drinks and bar lists drinks under channel *, yet the "match none" wording is still
    // expected, so the caller has to decide that first.
    EXPECT_EQ(explain_unrouted_order(c.stations, order), c.text) << c.what;
  }
}

}  // namespace
}  // namespace zelmo
