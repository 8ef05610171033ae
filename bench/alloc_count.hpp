/*
 * Counts requests and bytes in two atomics while malloc and free do the real work, and turns the
 * totals into benchmark counters.
 */
#pragma once

// Counts the program's heap allocations by replacing the global operator new. Include it in
// exactly one source of a benchmark program.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_allocated_bytes{0};
}  // namespace

void* operator new(std::size_t size) {
  // Relaxed order is enough, as no other data depends on the counters.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  // malloc may answer null for size 0, which would look like a failure here, though operator new
  // must return a pointer. One byte is asked for, and 0 is counted.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  // Forwards to the single-object form, so an array is counted once, there.
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

// Expects totals for the whole run; kAvgIterations divides them by the iterations, so 3000
// allocations over 1000 iterations show as 3.
void report_allocations(benchmark::State& state, std::size_t count, std::size_t bytes) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
  state.counters["alloc_bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

}  // namespace
