/*
 * Drives the date and time parsers with literal text and pins either the parsed value or the exact
 * wording of the failure. Each test walks a table of cases that share no state, so a row can be
 * added or moved freely, and the input is streamed into the failure output to identify the row.
 */
#include <gtest/gtest.h>

#include "core/base/date_parse.hpp"

namespace zelmo {
namespace {

using namespace std::chrono;

// One- and two-digit months and days are both accepted, but a field stops after two digits: in
// "2025-03-070" the day is 07 and the last 0 counts as trailing input.
TEST(DateParse, DatesAndTheirFailures) {
  struct Case {
    std::string_view text;
    std::string_view expected;  // the date as written back, or the failure's message
  };
  const Case cases[] = {
      {"2025-03-07", "2025-03-07"},
      {"2025-3-7", "2025-03-07"},
      {"2024-02-29", "2024-02-29"},
      {"2025-02-29", "input is out of range"},
      {"2025-13-01", "input is out of range"},
      {"2025-00-10", "input is out of range"},
      {"2025-03-32", "input is out of range"},
      {"2025-03", "premature end of input"},
      {"", "premature end of input"},
      {"2025-03-07x", "trailing input"},
      {"2025-03-070", "trailing input"},
      {" 2025-03-07", "input contains invalid characters"},
      {"07.03.2025", "input contains invalid characters"},
      {"2025/03/07", "input contains invalid characters"},
      {"today", "input contains invalid characters"},
  };
  for (const auto& c : cases) {
    auto r = parse_date(c.text);
    // Success and failure share one string comparison, so a row expecting a message also fails if
    // the text parses.
    EXPECT_EQ(r ? format_date(*r) : std::string(message(r.error())), c.expected) << c.text;
  }
}

TEST(DateParse, TimesAndTheirFailures) {
  EXPECT_EQ(parse_time_hms("08:30:05").value(), hours(8) + minutes(30) + seconds(5));
  // 23 * 3600 + 59 * 60 + 59 = 86399, the last second of a day.
  EXPECT_EQ(parse_time_hms("23:59:59").value(), seconds(86399));
  EXPECT_EQ(parse_time_hm("08:30").value(), hours(8) + minutes(30));
  struct Case {
    bool with_seconds;
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {true, "08:30", "premature end of input"},
      {false, "08:30:00", "trailing input"},
      {true, "24:00:00", "input is out of range"},
      {true, "08:60:00", "input is out of range"},
      {true, "08:30:60", "input is out of range"},
      {false, "8h30", "input contains invalid characters"},
      {true, "08-30-00", "input contains invalid characters"},
  };
  for (const auto& c : cases) {
    auto r = c.with_seconds ? parse_time_hms(c.text) : parse_time_hm(c.text);
    // Stops here on an unexpected success, because error() may only be read when no value is held.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(message(r.error()), c.message) << c.text;
  }
}

}  // namespace
}  // namespace zelmo
