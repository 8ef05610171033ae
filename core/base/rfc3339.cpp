/*
 * Parses a date-time in one pass from left to right: small helpers each take a piece at a shared
 * position and move it on, and the first piece that does not fit ends the parse without a value.
 * The fields are then joined into seconds since the epoch, shifted to UTC by the offset, checked
 * against the clock's range and only then turned into clock ticks.
 */
#include "core/base/rfc3339.hpp"

#include <chrono>

namespace zelmo {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly n digits at pos.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t n) {
  // The subtraction cannot wrap, because pos never passes the end of the text. pos moves only once
  // all n digits are read.
  if (text.size() - pos < n) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (!is_digit(c)) {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  pos += n;
  return value;
}

bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Both bounds are inclusive. An out-of-range number has already moved pos, so a caller must give
// up on failure.
std::optional<int> field(std::string_view text, std::size_t& pos, std::size_t n, int low,
                         int high) {
  const auto v = digits(text, pos, n);
  if (!v || *v < low || *v > high) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  const auto year = field(text, pos, 4, 0, 9999);
  if (!year || !literal(text, pos, '-')) {
    return std::nullopt;
  }
  const auto month = field(text, pos, 2, 1, 12);
  if (!month || !literal(text, pos, '-')) {
    return std::nullopt;
  }
  const auto day = field(text, pos, 2, 1, 31);
  if (!day) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                            std::chrono::day(*day)};
  // The range 1 to 31 lets through days the month lacks: 2023-02-29 stops here, 2024-02-29 passes.
  if (!date.ok()) {
    return std::nullopt;
  }
  if (!(literal(text, pos, 'T') || literal(text, pos, 't') || literal(text, pos, ' '))) {
    return std::nullopt;
  }
  const auto hour = field(text, pos, 2, 0, 23);
  if (!hour || !literal(text, pos, ':')) {
    return std::nullopt;
  }
  const auto minute = field(text, pos, 2, 0, 59);
  if (!minute || !literal(text, pos, ':')) {
    return std::nullopt;
  }
  const auto second = field(text, pos, 2, 0, 60);
  if (!second) {
    return std::nullopt;
  }
  nanoseconds fraction{0};
  if (literal(text, pos, '.')) {
    const std::size_t start = pos;
    // The first digit is worth 100 ms and each later one a tenth of the one before: ".25" gives
    // 200,000,000 + 50,000,000 ns. After nine digits the scale is 0, so further digits are read
    // but add nothing.
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && is_digit(text[pos])) {
      fraction += nanoseconds((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) {
      return std::nullopt;
    }
  }
  seconds offset{0};
  if (literal(text, pos, 'Z') || literal(text, pos, 'z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    const auto oh = field(text, pos, 2, 0, 23);
    if (!oh || !literal(text, pos, ':')) {
      return std::nullopt;
    }
    const auto om = field(text, pos, 2, 0, 59);
    if (!om) {
      return std::nullopt;
    }
    offset = hours(*oh) + minutes(*om);
    if (negative) {
      offset = -offset;
    }
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) {
    return std::nullopt;
  }
  // Local time minus its offset is UTC: 12:00:00+02:00 becomes 10:00:00, and 12:00:00-02:00
  // becomes 14:00:00.
  const seconds since_epoch = sys_days(date).time_since_epoch() + hours(*hour) + minutes(*minute) +
                              seconds(*second == 60 ? 59 : *second) - offset;
  // The clock counts in fine units and cannot hold every year from 0000 to 9999.
  constexpr auto kMin = duration_cast<seconds>(SystemTime::min().time_since_epoch()) + seconds(1);
  constexpr auto kMax = duration_cast<seconds>(SystemTime::max().time_since_epoch()) - seconds(1);
  // Compared in whole seconds, before the conversion to ticks could overflow; the one-second
  // margins leave room for the fraction.
  if (since_epoch < kMin || since_epoch > kMax) {
    return std::nullopt;
  }
  return SystemTime(duration_cast<SystemTime::duration>(since_epoch) +
                    duration_cast<SystemTime::duration>(fraction));
}

}  // namespace zelmo
