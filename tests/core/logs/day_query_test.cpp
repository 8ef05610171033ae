#include <gtest/gtest.h>

#include "core/logs/log_query.hpp"

namespace zelmo::logs {
namespace {

using namespace std::chrono;

CivilDate date(int y, unsigned m, unsigned d) {
  return year(y) / month(m) / day(d);
}

std::string error_of(std::optional<std::string_view> text) {
  auto r = parse_day_query(text);
  return r ? std::string("<ok>") : r.error();
}

TEST(DayQueryText, BlankDateAndFailures) {
  EXPECT_EQ(parse_day_query(std::nullopt).value(), DayQuery{});
  EXPECT_EQ(parse_day_query("   \t\n\u3000").value(), DayQuery{});
  EXPECT_EQ(parse_day_query("  2025-03-07 \n").value(), DayQuery{.date = date(2025, 3, 7)});
  EXPECT_EQ(error_of("07.03.2025"), "`07.03.2025` is not a date (YYYY-MM-DD)");
  EXPECT_EQ(error_of(" [\"2025-03-07\"] "), "`[\"2025-03-07\"]` is not a date (YYYY-MM-DD)");
  EXPECT_EQ(error_of("2025-02-30"), "`2025-02-30` is not a date (YYYY-MM-DD)");
}

TEST(DayQueryText, JsonForm) {
  const auto q = parse_day_query(
      R"( {"category": "kitchen", "date": " 2025-03-05 ", "until": "2025-03-07", "from": "08:30",
           "to": "17:45:30", "contains": " Order ", "before": 18446744073709551615,
           "after": 0, "other": [1, {"x": null}]} )");
  ASSERT_TRUE(q.has_value()) << q.error();
  EXPECT_EQ(*q, (DayQuery{.date = date(2025, 3, 5),
                          .until = date(2025, 3, 7),
                          .from = hours(8) + minutes(30),
                          .to = hours(17) + minutes(45) + seconds(30),
                          .contains = " Order ",
                          .category = LogCategory::kitchen,
                          .before = 18446744073709551615ull,
                          .after = 0}));
  EXPECT_EQ(parse_day_query(R"({"category": {"receipts": null}})").value().category,
            LogCategory::receipts);
  EXPECT_EQ(parse_day_query(R"({"date": null, "until": "2025-03-07", "from": "", "to": null,
                                "contains": null, "category": null, "before": null,
                                "after": null})")
                .value(),
            DayQuery{.until = date(2025, 3, 7)});
  EXPECT_EQ(parse_day_query(R"({"date": "  "})").value(), DayQuery{});
  EXPECT_EQ(parse_day_query(R"({"date": "2025-03-07", "until": "2025-03-07"})").value(),
            (DayQuery{.date = date(2025, 3, 7), .until = date(2025, 3, 7)}));
}

}  // namespace
}  // namespace zelmo::logs
