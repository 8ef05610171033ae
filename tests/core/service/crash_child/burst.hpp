#pragma once

// The burst of orders and the stations of the kill-and-restart test, shared by the test and
// the child process it kills, so both render the same tickets.

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/order/order.hpp"
#include "tests/support/station.hpp"

namespace zelmo::test {

inline constexpr int kBurstOrders = 120;
inline constexpr int kBurstStations = 4;

// "N0042": the number every ticket of order 42 prints.
inline std::string burst_number(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "N%04d", i);
  return text;
}

inline Order burst_order(int i) {
  Order o;
  o.id = "burst-" + std::to_string(i);
  o.number = burst_number(i);
  o.created_at = "2026-12-26T12:00:00Z";
  OrderItem soup;
  soup.name = "Soup";
  soup.quantity = 1 + i % 3;
  soup.categories = {"food"};
  o.items.push_back(soup);
  return o;
}

inline PrinterConfig burst_station(int k, std::uint16_t port) {
  return socket_station("st" + std::to_string(k), "127.0.0.1", port);
}

}  // namespace zelmo::test
