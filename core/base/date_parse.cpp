/*
 * Reads date and time-of-day text into calendar values and writes dates back as text. A Reader
 * walks the text from left to right: number and literal consume characters in the order the format
 * demands, and end comes last to refuse leftovers. parse_date and parse_time each make their own
 * Reader and return the first error they meet, so no state outlives a call.
 */
#include "core/base/date_parse.hpp"

#include <cstdio>

namespace zelmo {
namespace {

// Holds only a view, so the text must outlive the reader. The position never moves back, and a
// failed number may already have consumed digits.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads between min_digits and max_digits decimal digits.
  Result<int, DateParseError> number(std::size_t min_digits, std::size_t max_digits) {
    int value = 0;
    std::size_t n = 0;
    // Digits beyond max_digits stay for the next step: "12345-01-01" reads 1234, then literal('-')
    // meets the 5 and reports invalid.
    while (n < max_digits && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++n;
    }
    if (n < min_digits) {
      // Tells text that ran out from a wrong character: as a year, "202" is too_short and "20x5"
      // is invalid.
      return fail(pos_ == text_.size() ? DateParseError::too_short : DateParseError::invalid);
    }
    return value;
  }

  Result<void, DateParseError> literal(char c) {
    if (pos_ == text_.size()) {
      return fail(DateParseError::too_short);
    }
    if (text_[pos_] != c) {
      return fail(DateParseError::invalid);
    }
    ++pos_;
    return {};
  }

  Result<void, DateParseError> end() const {
    if (pos_ != text_.size()) {
      return fail(DateParseError::too_long);
    }
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<int, DateParseError> field(Reader& r, int low, int high) {
  auto v = r.number(1, 2);
  if (!v) {
    return v;
  }
  // The range is checked before the next separator is read, so "25x" as a time is out_of_range,
  // not invalid.
  if (*v < low || *v > high) {
    return fail(DateParseError::out_of_range);
  }
  return v;
}

Result<TimeOfDay, DateParseError> parse_time(std::string_view text, bool with_seconds) {
  Reader r(text);
  auto h = field(r, 0, 23);
  if (!h) {
    return fail(h.error());
  }
  if (auto c = r.literal(':'); !c) {
    return fail(c.error());
  }
  auto m = field(r, 0, 59);
  if (!m) {
    return fail(m.error());
  }
  // Stays 0 for the short form, so "08:30" gives 30600 seconds.
  int s = 0;
  if (with_seconds) {
    if (auto c = r.literal(':'); !c) {
      return fail(c.error());
    }
    auto sec = field(r, 0, 59);
    if (!sec) {
      return fail(sec.error());
    }
    s = *sec;
  }
  if (auto e = r.end(); !e) {
    return fail(e.error());
  }
  return TimeOfDay(*h * 3600 + *m * 60 + s);
}

}  // namespace

std::string_view message(DateParseError error) {
  switch (error) {
    case DateParseError::invalid:
      return "input contains invalid characters";
    case DateParseError::too_short:
      return "premature end of input";
    case DateParseError::too_long:
      return "trailing input";
    case DateParseError::out_of_range:
      return "input is out of range";
    case DateParseError::not_enough:
      return "input is not enough for unique date and time";
    case DateParseError::impossible:
      return "no possible date and time matching input";
  }
  return "input contains invalid characters";
}

Result<CivilDate, DateParseError> parse_date(std::string_view text) {
  Reader r(text);
  auto y = r.number(4, 4);
  if (!y) {
    return fail(y.error());
  }
  if (auto c = r.literal('-'); !c) {
    return fail(c.error());
  }
  auto m = field(r, 1, 12);
  if (!m) {
    return fail(m.error());
  }
  if (auto c = r.literal('-'); !c) {
    return fail(c.error());
  }
  auto d = field(r, 1, 31);
  if (!d) {
    return fail(d.error());
  }
  if (auto e = r.end(); !e) {
    return fail(e.error());
  }
  const CivilDate date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                       std::chrono::day(static_cast<unsigned>(*d))};
  // field lets any month have 31 days; ok() knows the month lengths and leap years, so 2024-02-29
  // passes and 2025-02-29 does not.
  if (!date.ok()) {
    return fail(DateParseError::out_of_range);  // 2025-02-30
  }
  return date;
}

Result<TimeOfDay, DateParseError> parse_time_hms(std::string_view text) {
  return parse_time(text, true);
}

Result<TimeOfDay, DateParseError> parse_time_hm(std::string_view text) {
  return parse_time(text, false);
}

std::string format_date(const CivilDate& date) {
  char buf[32];
  // Zero padding gives years 0 to 9999 the four digits that parse_date requires.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buf;
}

CivilDate local_date(SystemTime t) {
  // Going through to_local makes the date change at local midnight rather than at midnight UTC.
  const LocalTime l = to_local(t);
  return CivilDate{std::chrono::year(l.year), std::chrono::month(static_cast<unsigned>(l.month)),
                   std::chrono::day(static_cast<unsigned>(l.day))};
}

}  // namespace zelmo
