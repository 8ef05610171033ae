#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"

namespace zelmo {

// Why a date or time text did not read. The texts reach remote answers unchanged.
enum class DateParseError {
  invalid,       // "input contains invalid characters"
  too_short,     // "premature end of input"
  too_long,      // "trailing input"
  out_of_range,  // "input is out of range"
  not_enough,    // "input is not enough for unique date and time"
  impossible,    // "no possible date and time matching input"
};

std::string_view message(DateParseError error);

using CivilDate = std::chrono::year_month_day;

// A time of day to the second, 00:00:00 to 23:59:59.
using TimeOfDay = std::chrono::seconds;

// Strict readers for "%Y-%m-%d", "%H:%M:%S" and "%H:%M": the year has four digits, every
// other field one or two; nothing may stand before or after; no white space is skipped.
// Fields are checked as they are read, so "2025-13-99" is out of range at its month.
Result<CivilDate, DateParseError> parse_date(std::string_view text);
Result<TimeOfDay, DateParseError> parse_time_hms(std::string_view text);
Result<TimeOfDay, DateParseError> parse_time_hm(std::string_view text);

// "%Y-%m-%d".
std::string format_date(const CivilDate& date);

// The local calendar date of an instant.
CivilDate local_date(SystemTime t);

}  // namespace zelmo
