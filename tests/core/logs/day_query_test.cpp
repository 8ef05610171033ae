/*
 * Checks how the text of a log query becomes a DayQuery. Blank text gives an empty query, text in
 * braces is read as a JSON object, and other text must be a single date. The failure tables pin
 * the full messages, including line and column, so a change in parsing order or wording shows up
 * here.
 */
#include <gtest/gtest.h>

#include "core/logs/log_query.hpp"

namespace zelmo::logs {
namespace {

using namespace std::chrono;

CivilDate date(int y, unsigned m, unsigned d) {
  return year(y) / month(m) / day(d);
}

// Returns a marker for text that parses, so that an input accepted by mistake shows up as a plain
// mismatch and error() is not read from a success.
std::string error_of(std::optional<std::string_view> text) {
  auto r = parse_day_query(text);
  return r ? std::string("<ok>") : r.error();
}

TEST(DayQueryText, BlankDateAndFailures) {
  EXPECT_EQ(parse_day_query(std::nullopt).value(), DayQuery{});
  // U+3000, the ideographic space, counts as blank too.
  EXPECT_EQ(parse_day_query("   \t\n\u3000").value(), DayQuery{});
  EXPECT_EQ(parse_day_query("  2025-03-07 \n").value(), DayQuery{.date = date(2025, 3, 7)});
  EXPECT_EQ(error_of("07.03.2025"), "`07.03.2025` is not a date (YYYY-MM-DD)");
  // An array is not taken for the JSON form and is judged as a date. The message quotes the text
  // after trimming.
  EXPECT_EQ(error_of(" [\"2025-03-07\"] "), "`[\"2025-03-07\"]` is not a date (YYYY-MM-DD)");
  EXPECT_EQ(error_of("2025-02-30"), "`2025-02-30` is not a date (YYYY-MM-DD)");
}

TEST(DayQueryText, JsonForm) {
  // The date is trimmed, but `contains` keeps its blanks. `before` takes the largest unsigned
  // 64-bit number, an `after` of 0 differs from an absent one, and unknown keys are skipped
  // whatever they hold.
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
  // A category may also be an object with the name as its key and null as its value.
  EXPECT_EQ(parse_day_query(R"({"category": {"receipts": null}})").value().category,
            LogCategory::receipts);
  // Null counts as absent for every field, and so does an empty time.
  EXPECT_EQ(parse_day_query(R"({"date": null, "until": "2025-03-07", "from": "", "to": null,
                                "contains": null, "category": null, "before": null,
                                "after": null})")
                .value(),
            DayQuery{.until = date(2025, 3, 7)});
  EXPECT_EQ(parse_day_query(R"({"date": "  "})").value(), DayQuery{});
  // Equal dates are a valid range of one day.
  EXPECT_EQ(parse_day_query(R"({"date": "2025-03-07", "until": "2025-03-07"})").value(),
            (DayQuery{.date = date(2025, 3, 7), .until = date(2025, 3, 7)}));
}

TEST(DayQueryText, JsonFailuresAsATable) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Inside a string value the column is that of the closing quote: in `{"date": "2025-03"}` the
  // text fills columns 11 to 17, so the error is at 18. A duplicate is reported at the end of the
  // second key, before its value is read, and a first value of null still counts. The check of
  // `until` against `date` has no position.
  const Case cases[] = {
      {R"({"date": "2025-03-07", "until": "2025-03-05"})",
       "`until` 2025-03-05 is before `date` 2025-03-07"},
      {R"({"date": "2025-03-07", "date": null})",
       "bad log query: duplicate field `date` at line 1 column 29"},
      {R"({"date": null, "date": "2025-03-07"})",
       "bad log query: duplicate field `date` at line 1 column 21"},
      {R"({"date": "07.03.2025"})",
       "bad log query: input contains invalid characters at line 1 column 21"},
      {R"({"date": "2025-03"})", "bad log query: premature end of input at line 1 column 18"},
      {R"({"date": "2025-03-07x"})", "bad log query: trailing input at line 1 column 22"},
      {R"({"date": "2025-13-07"})", "bad log query: input is out of range at line 1 column 21"},
      {"{\"until\":\n \"2025-3-x\"}",
       "bad log query: input contains invalid characters at line 2 column 11"},
      // A time is tried as "%H:%M:%S", then "%H:%M"; the second failure is reported.
      {R"({"from": "08:30:"})", "bad log query: trailing input at line 1 column 17"},
      {R"({"to": "25:00"})", "bad log query: input is out of range at line 1 column 14"},
      {R"({"from": "8h"})", "bad log query: input contains invalid characters at line 1 column 13"},
      {R"({"date": 20250307})",
       "bad log query: invalid type: integer `20250307`, expected a string at line 1 column 17"},
      {R"({"contains": 5})",
       "bad log query: invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"category": "kitchens"})",
       "bad log query: unknown variant `kitchens`, expected one of `kitchen`, `receipts`, "
       "`system` at line 1 column 23"},
      {R"({"category": {"system": 1}})",
       "bad log query: invalid type: integer `1`, expected unit at line 1 column 25"},
      {R"({"before": -1})",
       "bad log query: invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {R"({"after": 1.0})",
       "bad log query: invalid type: floating point `1.0`, expected u64 at line 1 column 13"},
      {R"({"after": "1"})",
       "bad log query: invalid type: string \"1\", expected u64 at line 1 column 13"},
      {R"({"date": "2025-03-07"} x)", "bad log query: trailing characters at line 1 column 24"},
      {R"({"date": "2025-03-07"}{})", "bad log query: trailing characters at line 1 column 23"},
      {R"({"date": "2025-03-07",})", "bad log query: trailing comma at line 1 column 23"},
      {R"({"date")", "bad log query: EOF while parsing an object at line 1 column 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
  }
}

}  // namespace
}  // namespace zelmo::logs
