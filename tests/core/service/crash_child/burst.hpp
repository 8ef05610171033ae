#pragma once

// The burst of orders and the stations of the kill-and-restart test, shared by the test and
// the child process it kills, so both render the same tickets.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/order/order.hpp"
#include "core/service.hpp"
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

// The children's service settings: healthy printers, so short retries and waits.
inline ServiceSettings burst_settings(const std::filesystem::path& spool_dir) {
  using namespace std::chrono_literals;
  ServiceSettings settings;
  settings.spool_dir = spool_dir;
  settings.retry_base_delay = 20ms;
  settings.retry_max_delay = 100ms;
  settings.job_wait = 20ms;
  settings.retry_step = 10ms;
  return settings;
}

// The stations of a child's command line: one port each, from `ports` on.
inline std::vector<PrinterConfig> burst_stations(char** ports) {
  std::vector<PrinterConfig> stations;
  for (int k = 0; k < kBurstStations; ++k) {
    stations.push_back(burst_station(k, static_cast<std::uint16_t>(std::atoi(ports[k]))));
  }
  return stations;
}

}  // namespace zelmo::test
