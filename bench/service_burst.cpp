// A burst of 400 kitchen orders submitted at 100 orders a second to the print service, spread
// over 4 stations (one each in turn), each station printing to its own fake network printer on
// loopback. Timed per ticket from the submit_order call to (a) the moments its printer read the
// first and the last byte and (b) the moment its "printed" event came off the worker-event
// channel. Each
// time includes rendering, the pending spool write with its flush to disk, the printed-orders
// save, the status query and the send. Run once with all four printers healthy and once with
// the fourth refusing every connection; the second reports only the three healthy stations,
// whose figures should match the first run's: a dead printer holds up nobody but its own
// station. Goal: p99 under 50 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.hpp"
#include "core/logs/log.hpp"
#include "core/service.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/station.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelmo::test::FakePrinter;

constexpr int kOrders = 400;
constexpr int kStations = 4;
constexpr auto kInterval = 10ms;  // 100 orders a second

std::string number_of(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "B%04d", i);
  return text;
}

zelmo::Order order_of(int i) {
  zelmo::Order o;
  o.id = "bench-" + std::to_string(i);
  o.number = number_of(i);
  o.created_at = "2026-12-26T12:00:00Z";
  zelmo::OrderItem soup;
  soup.name = "Soup";
  soup.quantity = 2;
  soup.options = {"no onion"};
  soup.categories = {"c" + std::to_string(i % kStations)};
  zelmo::OrderItem bread = soup;
  bread.name = "Bread";
  bread.quantity = 1;
  bread.options = {};
  o.items = {soup, bread};
  return o;
}

zelmo::PrinterConfig station_of(int k, const FakePrinter& printer) {
  return zelmo::test::socket_station("st" + std::to_string(k), printer.host(), printer.port(),
                                     {"c" + std::to_string(k)}, "Kitchen " + std::to_string(k));
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The agent logs every ticket event; the lines are formatted as in the program and dropped
// here instead of going to the log file.
class DroppingSink final : public zelmo::log::Sink {
 public:
  zelmo::Result<std::size_t, std::error_code> write(std::string_view line) override {
    return line.size();
  }
};

struct BurstTimes {
  std::vector<double> to_first_byte;  // ms, per ticket of a healthy station
  std::vector<double> to_last_byte;
  std::vector<double> to_printed;
  const char* error = nullptr;
};

// One burst on a fresh spool and fresh printers.
BurstTimes run_burst(bool one_dead) {
  BurstTimes times;
  std::vector<double>& to_last_byte = times.to_last_byte;
  std::vector<double>& to_printed = times.to_printed;
  const int healthy = one_dead ? kStations - 1 : kStations;
  {
    std::array<FakePrinter, kStations> printers;
    if (one_dead && !printers[kStations - 1].set_refusing(true)) {
      times.error = "printer would not refuse";
      return times;
    }
    zelmo::test::TempDir dir;
    zelmo::ServiceSettings settings;
    settings.spool_dir = dir.path() / "spool";
    std::vector<zelmo::PrinterConfig> stations;
    for (int k = 0; k < kStations; ++k) {
      stations.push_back(station_of(k, printers[k]));
    }
    auto service = zelmo::start_print_service(settings, stations,
                                              std::make_shared<const zelmo::SystemPrinterOpener>());
    if (!service) {
      times.error = "service did not start";
      return times;
    }
    auto events = zelmo::take_event_stream(**service);

    // Printed events, stamped as they come off the channel.
    std::mutex mutex;
    std::map<std::string, Clock::time_point> printed_at;  // order number -> time
    std::atomic<bool> collecting{true};
    std::thread collector([&] {
      while (collecting.load()) {
        auto event = events->recv_for(5ms);
        if (!event) {
          continue;
        }
        if (const auto* p = std::get_if<zelmo::PrintEvent::Printed>(&event->kind)) {
          const auto now = Clock::now();
          std::lock_guard lock(mutex);
          printed_at.emplace(p->order_number, now);
        }
      }
    });

    std::vector<Clock::time_point> submitted(kOrders);
    const auto start = Clock::now();
    for (int i = 0; i < kOrders; ++i) {
      std::this_thread::sleep_until(start + i * kInterval);
      submitted[i] = Clock::now();
      if (!zelmo::submit_order(**service, order_of(i))) {
        times.error = "submit failed";
        break;
      }
    }
    const int expected = kOrders / kStations * healthy;
    const auto until = Clock::now() + 10s;
    for (;;) {
      std::size_t seen = 0;
      {
        std::lock_guard lock(mutex);
        seen = printed_at.size();
      }
      if (static_cast<int>(seen) >= expected || Clock::now() >= until) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    collecting.store(false);
    collector.join();
    zelmo::shutdown_print_service(std::move(*service));

    for (int k = 0; k < healthy; ++k) {
      for (const auto& record : printers[k].records()) {
        for (int i = k; i < kOrders; i += kStations) {
          // A kitchen ticket shows the number's last four characters.
          if (record.bytes.find("#" + number_of(i).substr(1)) != std::string::npos) {
            times.to_first_byte.push_back(ms_between(submitted[i], record.first_byte));
            to_last_byte.push_back(ms_between(submitted[i], record.last_byte));
            break;
          }
        }
      }
    }
    for (const auto& [number, at] : printed_at) {
      const int i = std::stoi(number.substr(1));
      to_printed.push_back(ms_between(submitted[i], at));
    }
    if (static_cast<int>(to_printed.size()) < expected) {
      times.error = "not every ticket printed";
    }
  }
  return times;
}

// Both cases back to back in every run, so that they share the machine's conditions; the
// counters are each case's median and 99th percentile, and the p99 of the healthy stations
// with one printer dead over the p99 with all healthy.
void BM_Burst(benchmark::State& state) {
  zelmo::log::set_sink(std::make_shared<DroppingSink>());
  zelmo::log::set_filter(*zelmo::log::Filter::parse(zelmo::log::kDefaultFilter));
  for (auto _ : state) {
    const BurstTimes healthy = run_burst(false);
    const BurstTimes one_dead = run_burst(true);
    if (healthy.error != nullptr || one_dead.error != nullptr) {
      state.SkipWithError(healthy.error != nullptr ? healthy.error : one_dead.error);
      break;
    }
    const auto report = [&](const std::string& name, const BurstTimes& t) {
      state.counters[name + "_first_byte_p50_ms"] = percentile(t.to_first_byte, 50);
      state.counters[name + "_first_byte_p99_ms"] = percentile(t.to_first_byte, 99);
      state.counters[name + "_last_byte_p50_ms"] = percentile(t.to_last_byte, 50);
      state.counters[name + "_last_byte_p99_ms"] = percentile(t.to_last_byte, 99);
      state.counters[name + "_printed_p50_ms"] = percentile(t.to_printed, 50);
      state.counters[name + "_printed_p99_ms"] = percentile(t.to_printed, 99);
    };
    report("healthy", healthy);
    report("one_dead", one_dead);
    state.counters["one_dead_over_healthy_last_byte_p99"] =
        percentile(one_dead.to_last_byte, 99) / percentile(healthy.to_last_byte, 99);
  }
}

}  // namespace

// Five runs: the disk flushes of other programs make a single run noisy; compare medians.
BENCHMARK(BM_Burst)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);

BENCHMARK_MAIN();
