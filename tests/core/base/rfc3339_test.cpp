/*
 * Pins down which date-time texts parse_rfc3339 turns into a SystemTime and which it refuses. The
 * first test compares parsed instants with ones built from chrono calendar parts, the second feeds
 * near misses and expects a result that tests false.
 */
#include "core/base/rfc3339.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>

namespace zelmo {
namespace {

using namespace std::chrono;

TEST(ParseRfc3339, Instants) {
  const auto at = [](sys_days day, seconds s) { return SystemTime(day + s); };
  EXPECT_EQ(parse_rfc3339("2024-05-01T05:07:00Z"), at(2024y / May / 1, 5h + 7min));
  // An offset ahead of UTC is subtracted: 13:07 at +08:00 is 05:07 UTC, the same instant as the
  // case above.
  EXPECT_EQ(parse_rfc3339("2024-05-01T13:07:00+08:00"), at(2024y / May / 1, 5h + 7min));
  // The minus sign must count even when the offset's hours are zero: 00:00 at -00:30 is 00:30 UTC,
  // not 23:30 the day before.
  EXPECT_EQ(parse_rfc3339("2024-05-01T00:00:00-00:30"), at(2024y / May / 1, 30min));
  // A blank may stand where the T does, and the fraction .5 adds 500 ms.
  EXPECT_EQ(parse_rfc3339("2024-02-29 23:59:59.5Z"),
            SystemTime(sys_days(2024y / February / 29) + 23h + 59min + 59s + 500ms));
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59Z"), SystemTime(-1s));
}

TEST(ParseRfc3339, RejectsAnythingElse) {
  for (const char* text : {"",
                           "2024-05-01",
                           "2024-05-01T05:07Z",
                           "2024-05-01T05:07:00",
                           "2024-5-01T05:07:00Z",
                           "2024-05-1T05:07:00Z",
                           "24-05-01T05:07:00Z",
                           "2023-02-29T05:07:00Z",
                           "2024-13-01T05:07:00Z",
                           "2024-05-01T05:60:00Z",
                           "2024-05-01T05:07:61Z",
                           "2024-05-01X05:07:00Z",
                           "2024-05-01T05:07:00+08",
                           "2024-05-01T05:07:00+8:00",
                           "2024-05-01T05:07:00+24:00",
                           "2024-05-01T05:07:00Z ",
                           " 2024-05-01T05:07:00Z",
                           "2024-05-01T05:07:00.Z",
                           "2024-05-01T05:07:00,5Z",
                           "２０２４-05-01T05:07:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
  // A clock counting nanoseconds spans only the years 1678 to 2261.
  if constexpr (std::is_same_v<SystemTime::duration, nanoseconds>) {
    // Signed 64-bit nanoseconds reach about 292 years either side of 1970, so these dates must be
    // refused rather than wrap round.
    EXPECT_FALSE(parse_rfc3339("0001-01-01T00:00:00Z"));
    EXPECT_FALSE(parse_rfc3339("9999-12-31T23:59:59Z"));
    EXPECT_TRUE(parse_rfc3339("2261-12-31T23:59:59Z"));
  }
}

}  // namespace
}  // namespace zelmo
