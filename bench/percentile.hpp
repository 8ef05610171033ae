#pragma once

// The p-th percentile of a run's samples, the way every benchmark here reports its latency
// counters: the sample at index size * p / 100 of the sorted samples (the median for 50), 0
// for no samples.

#include <algorithm>
#include <cstddef>
#include <vector>

inline double percentile(std::vector<double> samples, int p) {
  if (samples.empty()) {
    return 0;
  }
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * static_cast<std::size_t>(p) / 100)];
}
