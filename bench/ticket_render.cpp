// Kitchen tickets of 1, 10, 100 and 1000 items, as the print service renders them for a
// station: as text in the station's code page, and as a raster picture 576 dots wide (80 mm
// paper at 203 dpi), the font search of every raster copy included. Each reports its time per
// item, which stays flat when rendering is linear in the items, and the page faults of one
// rendering. Allocations are counted by replacing the global operator new.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "bench/alloc_count.hpp"
#include "core/escpos/raster.hpp"
#include "core/logs/log.hpp"
#include "core/printers/ticket.hpp"
#include "tests/support/station.hpp"

namespace {

zelmo::Order order_of(int count) {
  zelmo::Order order;
  order.id = "8f3a22c1-0b5e-4d2a";
  order.number = "001042";
  order.created_at = "2024-05-01T05:07:00Z";
  order.type = "Dining";
  order.table_name = "12";
  order.waiter = "Бат";
  const char* names[] = {
      "Хуушуур",     "Beef khuushuur", "Цуйван", "Банштай шөл",  "Chicken noodle soup",
      "Тахианы мах", "Сүүтэй цай",     "Rice",   "Гурилтай шөл", "Bread"};
  for (int i = 0; i < count; ++i) {
    zelmo::OrderItem item;
    item.name = names[i % 10];
    item.quantity = i % 3 + 1;
    item.price = 4500.0 + 1000.0 * i;
    item.categories = {"kitchen"};
    if (i % 2 == 0) {
      item.options = {"том", "no onion"};
    }
    if (i % 4 == 0) {
      item.comment = "халуун, extra spicy";
    }
    order.items.push_back(std::move(item));
  }
  return order;
}

zelmo::PrinterConfig station(bool raster) {
  zelmo::PrinterConfig s = zelmo::test::socket_station("kitchen", "127.0.0.1", 9100, {"kitchen"});
  s.with_price = true;
  s.paper_width = zelmo::PaperWidth::mm80;
  s.dpi = zelmo::Dpi::dpi203;
  s.raster = raster;
  s.density = zelmo::Density::normal;
  return s;
}

// Every raster copy logs the font it loaded; the line is formatted as in the agent, then
// dropped instead of written to a file.
struct DiscardSink final : zelmo::log::Sink {
  zelmo::Result<std::size_t, std::error_code> write(std::string_view line) override {
    return line.size();
  }
};

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void BM_KitchenTicket(benchmark::State& state, bool raster) {
  zelmo::log::set_sink(std::make_shared<DiscardSink>());
  const auto items = static_cast<int>(state.range(0));
  const zelmo::Order order = order_of(items);
  const zelmo::PrinterConfig s = station(raster);
  // The first rendering parses the fallback faces, once per process: not part of a ticket.
  benchmark::DoNotOptimize(zelmo::fallback_fonts().size());
  const std::string first = zelmo::render_ticket_copy(order, s, order.items, 1, 1).bytes;
  // A raster ticket starts ESC @ and the density command (ESC 7); falling back to text (ESC @
  // ESC t) would measure the wrong thing.
  if (raster && !first.starts_with("\x1b\x40\x1b\x37")) {
    state.SkipWithError("no raster font on this machine");
    return;
  }
  const std::size_t count0 = g_allocations.load();
  const std::size_t bytes0 = g_allocated_bytes.load();
  const long faults0 = minor_faults();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelmo::render_ticket_copy(order, s, order.items, 1, 1));
  }
  report_allocations(state, g_allocations.load() - count0, g_allocated_bytes.load() - bytes0);
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(minor_faults() - faults0),
                                                     benchmark::Counter::kAvgIterations);
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["ticket_bytes"] = static_cast<double>(first.size());
}
BENCHMARK_CAPTURE(BM_KitchenTicket, text, false)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KitchenTicket, raster_576, true)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
