/*
 * Checks the text that names a printer endpoint and the short form of an order number.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelmo {
namespace {

TEST(DescribeEndpoint, EachKind) {
  EXPECT_EQ(describe_endpoint(SocketEndpoint{"192.168.1.50", 9100}), "192.168.1.50:9100");
  EXPECT_EQ(describe_endpoint(SocketEndpoint{"::1", 0}), "::1:0");
  EXPECT_EQ(describe_endpoint(SpoolerEndpoint{"Kitchen EPSON TM-T20"}), "Kitchen EPSON TM-T20");
  EXPECT_EQ(describe_endpoint(BuiltinEndpoint{}), "built-in printer");
}

// A number of up to six characters stays whole, zeros included. A longer one loses its first six
// characters and then the leading zeros of what remains: 2405010042 leaves 0042 and gives 42,
// while 24050100 leaves 00 and gives an empty string.
TEST(ShortOrderNumber, Cases) {
  const struct {
    std::optional<std::string> number;
    std::string short_number;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"7", "7"},
      {"0042", "0042"},
      {"123456", "123456"},
      {"000000", "000000"},
      {"1234567", "7"},
      {"2405010042", "42"},
      {"2405010100", "100"},
      {"2405010000", ""},
      {"24050100", ""},
      // Counted in characters: six two-byte letters make no long number.
      {"ӨӨӨӨӨӨ", "ӨӨӨӨӨӨ"},
      {"ӨӨӨӨӨӨ0012", "12"},
      {"ӨӨӨӨӨӨ0Ө0", "Ө0"},
  };
  for (const auto& c : cases) {
    Order order;
    order.number = c.number;
    EXPECT_EQ(short_order_number(order), c.short_number) << c.number.value_or("(none)");
  }
}

}  // namespace
}  // namespace zelmo
