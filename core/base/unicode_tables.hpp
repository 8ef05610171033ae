#pragma once

#include <cstddef>
#include <cstdint>

namespace zelmo::unicode::detail {

// Code points first..last, every stride-th one, lower-case to cp + delta.
struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint8_t stride;
};

extern const LowerRun kLowerRuns[];
extern const std::size_t kLowerRunCount;

}  // namespace zelmo::unicode::detail
