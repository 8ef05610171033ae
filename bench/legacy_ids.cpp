// Ids for the stations imported from the older agent: K stations whose ids are taken
// ("legacy-{K+1}".."legacy-{2K}") followed by K stations without one, the case where every
// search for a free id runs over all the taken ones unless it goes on from the last.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/legacy.hpp"

namespace {

void BM_ConvertTakenThenBlankIds(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  std::vector<zelmo::LegacyPrinter> printers;
  printers.reserve(2 * k);
  for (std::size_t i = 0; i < k; ++i) {
    printers.push_back({.id = "legacy-" + std::to_string(k + 1 + i), .printer = "P"});
  }
  for (std::size_t i = 0; i < k; ++i) {
    printers.push_back({.printer = "P"});
  }
  for (auto _ : state) {
    auto stations = zelmo::convert_legacy_printers(printers);
    benchmark::DoNotOptimize(stations);
  }
  state.SetComplexityN(static_cast<benchmark::IterationCount>(k));
}
BENCHMARK(BM_ConvertTakenThenBlankIds)
    ->RangeMultiplier(4)
    ->Range(1250, 20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
