// A ticket sent to a network printer on loopback: a 4 KB text ticket and a 60 KB raster
// ticket, timed from the call to the moment the fake printer read the last byte (and, as
// first_median_us, the first). The
// printer's own print time of a kitchen ticket is about 0.4 s; the agent's share should stay
// under 5 ms. Each run reports the median and the 99th percentile of its sends, and the
// median time the call itself took (until the printer had acknowledged every byte).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/percentile.hpp"
#include "core/transport/socket_printer.hpp"
#include "tests/support/fake_printer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string text_ticket(std::size_t size) {
  std::string bytes = "\x1b@\x1bt\x11";
  const std::string line = "2 x Burger, no onion, extra cheese        \n";
  while (bytes.size() < size) {
    bytes += line;
  }
  bytes.resize(size - 4);
  bytes += "\x1dV\x41\x00";
  return bytes;
}

std::string raster_ticket(std::size_t size) {
  // GS v 0 bands of 576 dots (72 bytes a row), a pattern the way text looks in dots.
  std::string bytes = "\x1b@";
  std::uint32_t seed = 12345;
  while (bytes.size() < size) {
    bytes += std::string("\x1dv0\x00\x48\x00\x18\x00", 8);
    for (int i = 0; i < 72 * 24; ++i) {
      seed = seed * 1103515245 + 12345;
      bytes.push_back(static_cast<char>((seed >> 16) & 0x3C));
    }
  }
  bytes.resize(size);
  return bytes;
}

void send_ticket(benchmark::State& state, const std::string& ticket) {
  zelmo::test::FakePrinter printer;
  std::vector<double> to_last_byte_us;
  std::vector<double> to_first_byte_us;
  std::vector<double> call_us;
  std::size_t index = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    const auto sent = zelmo::send_over_socket(printer.host(), printer.port(), ticket);
    const auto returned = Clock::now();
    if (!sent || !printer.wait_for_ended(index + 1, std::chrono::seconds(5))) {
      state.SkipWithError("send failed");
      break;
    }
    const auto record = printer.record(index++);
    if (!record || record->bytes.size() != ticket.size()) {
      state.SkipWithError("printer got other bytes");
      break;
    }
    const std::chrono::duration<double> took = record->last_byte - started;
    state.SetIterationTime(took.count());
    to_last_byte_us.push_back(took.count() * 1e6);
    to_first_byte_us.push_back(
        std::chrono::duration<double, std::micro>(record->first_byte - started).count());
    call_us.push_back(std::chrono::duration<double, std::micro>(returned - started).count());
  }
  state.counters["median_us"] = percentile(to_last_byte_us, 50);
  state.counters["p99_us"] = percentile(to_last_byte_us, 99);
  state.counters["first_median_us"] = percentile(to_first_byte_us, 50);
  state.counters["call_median_us"] = percentile(call_us, 50);
  state.SetBytesProcessed(static_cast<std::int64_t>(index * ticket.size()));
}

void BM_SendTextTicket4K(benchmark::State& state) {
  send_ticket(state, text_ticket(4096));
}
void BM_SendRasterTicket60K(benchmark::State& state) {
  send_ticket(state, raster_ticket(60 * 1024));
}

}  // namespace

BENCHMARK(BM_SendTextTicket4K)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendRasterTicket60K)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
