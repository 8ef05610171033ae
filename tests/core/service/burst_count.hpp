#pragma once

// How the kill tests read what the fake printers of the burst received: each station's ticket
// of each order as it looks when it arrived whole, counted per order and station.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/printers/ticket.hpp"
#include "tests/core/service/crash_child/burst.hpp"
#include "tests/support/fake_printer.hpp"

namespace zelmo::test {

struct BurstCount {
  // Whole copies of each order's ticket, per station.
  std::vector<std::array<int, kBurstStations>> printed;
  // Whole copies beyond the first.
  int repeats = 0;
};

// The burst's stations as the parent sees them, one per fake printer, with each printer's port
// added to the child's command line in station order (the child builds the same stations).
inline std::vector<PrinterConfig> burst_stations_of(
    const std::array<FakePrinter, kBurstStations>& printers, std::vector<std::string>& args) {
  std::vector<PrinterConfig> stations;
  for (int k = 0; k < kBurstStations; ++k) {
    args.push_back(std::to_string(printers[k].port()));
    stations.push_back(burst_station(k, printers[k].port()));
  }
  return stations;
}

// Connections that are not a whole ticket of the burst (status queries, tickets a kill cut
// short) are not counted.
inline BurstCount count_burst(const std::array<FakePrinter, kBurstStations>& printers,
                              const std::vector<PrinterConfig>& stations) {
  std::array<std::map<std::string, int>, kBurstStations> whole;
  for (int i = 0; i < kBurstOrders; ++i) {
    for (int k = 0; k < kBurstStations; ++k) {
      const auto tickets =
          render_station_tickets(burst_order(i), std::span<const PrinterConfig>(&stations[k], 1));
      EXPECT_EQ(tickets.size(), 1u);
      if (!tickets.empty()) {
        whole[k].emplace(tickets[0].bytes, i);
      }
    }
  }
  BurstCount count;
  count.printed.resize(kBurstOrders);
  for (int k = 0; k < kBurstStations; ++k) {
    for (const auto& record : printers[k].records()) {
      const auto found = whole[k].find(record.bytes);
      if (found != whole[k].end() && ++count.printed[found->second][k] > 1) {
        ++count.repeats;
      }
    }
  }
  return count;
}

// Every ticket of the burst printed whole at least once.
inline void expect_every_ticket_printed(const BurstCount& count) {
  for (int i = 0; i < kBurstOrders; ++i) {
    for (int k = 0; k < kBurstStations; ++k) {
      EXPECT_GE(count.printed[i][k], 1) << burst_number(i) << " on st" << k;
    }
  }
}

}  // namespace zelmo::test
