// Recording one order in the printed-orders record (its fingerprint and its station's key,
// synced to disk) with the record already holding 0, 10,000 or 19,900 entries, on disk in the
// system's temporary folder. The goal is a flat cost: the three within 1.2x of each other.
// At 19,900 the record reaches its cap within the run, so pruning is part of the figure; each
// run is long enough to fold the log into the snapshot once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/printed.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

void BM_RecordOrder(benchmark::State& state) {
  const auto start_size = static_cast<std::size_t>(state.range(0));
  zelmo::test::TempDir dir;
  const std::int64_t now = zelmo::unix_millis(zelmo::system_clock().now());
  zelmo::PrintedEntries entries;
  for (std::size_t i = 0; i < start_size; ++i) {
    entries.emplace("sha256:old-order-" + std::to_string(i),
                    static_cast<std::uint64_t>(now) - 3'600'000 + i);
  }
  zelmo::save_printed_record(dir.path() / "printed.json", entries);
  auto record = zelmo::load_printed_record(dir.path());
  const std::vector<std::string> station{"kitchen"};
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string id = "order-" + std::to_string(n++);
    benchmark::DoNotOptimize(record.remember_order("sha256:" + id, id, station));
  }
  state.counters["entries_after"] = static_cast<double>(record.entries().size());
}
BENCHMARK(BM_RecordOrder)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(19'900)
    ->Iterations(2'500)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
