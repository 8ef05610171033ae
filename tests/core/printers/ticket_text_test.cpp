/*
 * Table-driven checks of the text helpers behind tickets: wrapping, money, dates and label/value
 * rows. Each table pairs an input with its exact output, including empty, malformed and oversized
 * input, for which the helpers return a defined result. Widths count characters and not bytes,
 * which the Cyrillic rows verify.
 */
#include "core/printers/ticket_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace zelmo {
namespace {

using Lines = std::vector<std::string>;

// Shared by both wrapping tests; an empty `lines` means that no line comes out at all, not one
// empty line.
struct WrapCase {
  std::string text;
  std::size_t width;
  Lines lines;
};

TEST(WordWrap, Cases) {
  // A word that opens the text is cut to the width, so 20 letters at width 8 become 8 + 8 + 4.
  // After a shorter word it is kept whole and overruns the line. Spaces separate words and
  // collapse; tabs and newlines stay inside them.
  const std::vector<WrapCase> cases = {
      {"Chicken noodle soup", 10, {"Chicken", "noodle", "soup"}},
      {"Supercalifragilistic", 8, {"Supercal", "ifragili", "stic"}},
      {"Big Supercalifragilistic", 8, {"Big", "Supercalifragilistic"}},
      // Several words fill at most width − 1 characters; one word of the width fills a line.
      {"ab cd", 5, {"ab", "cd"}},
      {"ab cd", 6, {"ab cd"}},
      {"abcde fg", 5, {"abcde", "fg"}},
      {"abcdefgh", 4, {"abcd", "efgh"}},
      {"  two   spaces  ", 20, {"two spaces"}},
      {"tab\there", 20, {"tab\there"}},
      {"line\nbreak soup", 10, {"line\nbreak", "soup"}},
      {"Өндөг шөл", 6, {"Өндөг", "шөл"}},
      {"ӨӨӨӨӨӨӨ x", 3, {"ӨӨӨ", "ӨӨӨ", "Ө", "x"}},
      {"ӨӨӨӨӨӨӨ x", 6, {"ӨӨӨӨӨӨ", "Ө x"}},
      {"", 10, {}},
      {"   ", 10, {}},
      {"anything at all", 0, {}},
      {"a b", 1, {"a", "b"}},
      // A line of a lone tab is emitted empty when the next word does not fit; a last one is not.
      {"\t soup", 3, {"", "soup"}},
      {"ab \t", 3, {"ab"}},
      {"\t", 3, {}},
  };
  for (const WrapCase& c : cases) {
    EXPECT_EQ(word_wrap(c.text, c.width), c.lines) << '"' << c.text << "\" to " << c.width;
  }
}

TEST(WrapChars, Cases) {
  // Cuts at exact character counts, ignoring words and keeping spaces, so "ab  " at 2 gives a
  // second line of two spaces.
  const std::vector<WrapCase> cases = {
      {"2x Chicken soup", 8, {"2x Chick", "en soup"}},
      {"abcdef", 3, {"abc", "def"}},
      {"ab  ", 2, {"ab", "  "}},
      {"Өндөг", 2, {"Өн", "дө", "г"}},
      {"", 5, {}},
      {"abc", 0, {}},
  };
  for (const WrapCase& c : cases) {
    EXPECT_EQ(wrap_chars(c.text, c.width), c.lines) << '"' << c.text << "\" to " << c.width;
  }
}

TEST(FormatMoney, Cases) {
  const struct {
    double amount;
    const char* text;
  } cases[] = {
      {12500, "12,500.00"},
      {0.5, "0.50"},
      {-1234.567, "-1,234.57"},
      {-0.001, "-0.00"},
      {0, "0.00"},
      {-0.0, "0.00"},
      {0.125, "0.13"},  // half a cent rounds away from zero
      {-0.125, "-0.13"},
      {100, "100.00"},
      {1000, "1,000.00"},
      {123456789.1, "123,456,789.10"},
      {std::numeric_limits<double>::quiet_NaN(), "0.00"},
      {std::numeric_limits<double>::infinity(), "184,467,440,737,095,516.15"},
      {-std::numeric_limits<double>::infinity(), "-184,467,440,737,095,516.15"},
      // Finite amounts print their value, however large.
      {1.8e17, "180,000,000,000,000,000.00"},
      {-1e20, "-100,000,000,000,000,000,000.00"},
      {184467440737095516.0, "184,467,440,737,095,516.16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_money(c.amount), c.text) << c.amount;
  }
}

TEST(ShortDatetime, Cases) {
  const struct {
    const char* text;
    char separator;
    const char* result;
  } cases[] = {
      {"2024-05-01T13:07:00Z", '.', "2024.05.01 13:07"},
      {"2024-05-01T13:07:00Z", '-', "2024-05-01 13:07"},
      {"2024-05-01 13:07", '.', "2024.05.01 13:07"},
      {"2024/05/01x13:07", '-', "2024-05-01 13:07"},
      {"2024-05-01T13:07:00+08:00", '.', "2024.05.01 13:07"},
      {"2024-05-01 13:0", '.', "2024-05-01 13:0"},
      {"2024-05-01 13.07", '.', "2024-05-01 13.07"},
      {"2024-5-01 13:07:00", '.', "2024-5-01 13:07:00"},
      {"yesterday", '.', "yesterday"},
      {"", '.', ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(short_datetime(c.text, c.separator), c.result) << c.text;
  }
}

TEST(FitRow, Cases) {
  const struct {
    const char* label;
    const char* value;
    std::size_t width;
    const char* row;
  } cases[] = {
      {"Station", "Kitchen", 20, "Station      Kitchen"},
      {"Target", "192.168.1.50:9100", 20, "Ta 192.168.1.50:9100"},
      {"Target", "192.168.1.50:9100", 23, "Targe 192.168.1.50:9100"},
      {"Target", "192.168.1.50:9100", 24, "Target 192.168.1.50:9100"},
      {"Code page", "pc437", 10, "Code pc437"},
      {"Station", "A long value here", 10, "A long val"},
      {"Station", "0123456789", 10, "0123456789"},
      {"Өнгө", "шар", 8, "Өнгө шар"},
      {"", "x", 3, "  x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_row(c.label, c.value, c.width), c.row) << c.label << " / " << c.value;
  }
}

TEST(TicketTime, ConvertsRfc3339ToLocalTime) {
  // POSIX zone strings count west as positive, so -8 lies east. The object must live through the
  // loop, since the conversion reads the zone on each call.
  const test::ScopedTimeZone tz("XXX-8");  // eight hours east of UTC
  const struct {
    const char* created_at;
    const char* printed;
  } cases[] = {
      {"2024-05-01T05:07:00Z", "2024.05.01 13:07"},
      {"2024-05-01t05:07:00.123456z", "2024.05.01 13:07"},
      {"2024-05-01 05:07:59-01:30", "2024.05.01 14:37"},
      {"2024-04-30T20:00:00+00:00", "2024.05.01 04:00"},
      {"2016-12-31T23:59:60Z", "2017.01.01 07:59"},
      // Not RFC 3339: printed as it stands, without conversion.
      {"2024-05-01 13:07", "2024.05.01 13:07"},
      {"2024-05-01T05:07:00", "2024.05.01 05:07"},
      {"2024-05-01T05:07:00+0800", "2024.05.01 05:07"},
      {"2024-05-01T05:07:00Z ", "2024.05.01 05:07"},
      {"2024-02-30T05:07:00Z", "2024.02.30 05:07"},
      {"2024-05-01T24:07:00Z", "2024.05.01 24:07"},
      {"2024-05-01T05:07:00.Z", "2024.05.01 05:07"},
      {"yesterday", "yesterday"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ticket_time(c.created_at), c.printed) << c.created_at;
  }
}

}  // namespace
}  // namespace zelmo
