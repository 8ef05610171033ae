/*
 * Turns the text of a log query into a DayQuery, accepting either a JSON object or a bare date.
 * parse_day_query trims the text and looks at its first character: an opening brace sends it
 * through the JSON reader, which follows the field table below, and other text goes straight to
 * the date parser. Within the object, dates and times pass through QueryTextCodec, which joins the
 * JSON string handling to the date and time parsers. Failures come back as message text, and
 * absent or blank input gives a default query.
 */
#include <array>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/json/json.hpp"
#include "core/logs/log_query.hpp"

namespace zelmo {
namespace logs {
namespace {

// Dates and times of the query: null, or a string that is trimmed, empty meaning absent.
// A text that does not read fails with the date reader's message, placed after the string.
template <auto Parse>
struct QueryTextCodec {
  using T = std::remove_cvref_t<decltype(*Parse(std::string_view{}))>;
  static constexpr std::string_view expected() { return "a string"; }

  static Result<std::optional<T>, std::string> from_text(std::string_view text) {
    const std::string_view trimmed = unicode::trim(text);
    if (trimmed.empty()) {
      return std::optional<T>();
    }
    auto v = Parse(trimmed);
    if (!v) {
      return fail(std::string(message(v.error())));
    }
    return std::optional<T>(*v);
  }

  // One peeked character picks the branch: an n must continue as null, and other input goes to
  // read_string, which rejects non-strings.
  static Result<std::optional<T>, json::Error> read_text(json::TextReader& r) {
    if (r.peek() == 'n') {
      r.advance();
      if (auto ok = r.read_ident("ull"); !ok) {
        return fail(std::move(ok.error()));
      }
      return std::optional<T>();
    }
    auto s = r.read_string(expected());
    if (!s) {
      return fail(std::move(s.error()));
    }
    auto v = from_text(*s);
    if (!v) {
      return fail(r.error(v.error()));
    }
    return *v;
  }
  // The same rules for an already parsed value; with no reader at hand, errors are built from the
  // message alone.
  static Result<std::optional<T>, json::Error> read_value(const json::Value& v) {
    if (v.is_null()) {
      return std::optional<T>();
    }
    if (!v.is_string()) {
      return fail(json::Error{json::invalid_type_text(json::describe(v), expected())});
    }
    auto out = from_text(v.as_string());
    if (!out) {
      return fail(json::Error{std::move(out.error())});
    }
    return *out;
  }
};

Result<CivilDate, DateParseError> read_date(std::string_view text) {
  return parse_date(text);
}

// "%H:%M:%S", else "%H:%M"; when both fail, the second failure is the one reported.
Result<TimeOfDay, DateParseError> read_time(std::string_view text) {
  // For example, "14:30" has no seconds, so it fails here and is read by the second parser.
  if (auto t = parse_time_hms(text)) {
    return t;
  }
  return parse_time_hm(text);
}

using DateCodec = QueryTextCodec<&read_date>;
using TimeCodec = QueryTextCodec<&read_time>;

}  // namespace
}  // namespace logs

// A specialization has to stand in a namespace enclosing json, so logs is closed above and
// reopened after the field table.
template <>
struct json::Enum<logs::LogCategory> {
  static constexpr std::array members{
      std::pair{logs::LogCategory::kitchen, std::string_view("kitchen")},
      std::pair{logs::LogCategory::receipts, std::string_view("receipts")},
      std::pair{logs::LogCategory::system, std::string_view("system")},
  };
};

template <>
struct json::Record<logs::DayQuery> {
  static constexpr std::string_view name = "DayQuery";
  static auto fields() {
    using logs::DayQuery;
    return std::tuple{
        json::defaulted<logs::DateCodec>("date", &DayQuery::date),
        json::defaulted<logs::DateCodec>("until", &DayQuery::until),
        json::defaulted<logs::TimeCodec>("from", &DayQuery::from),
        json::defaulted<logs::TimeCodec>("to", &DayQuery::to),
        json::optional("contains", &DayQuery::contains),
        json::optional("category", &DayQuery::category),
        json::optional("before", &DayQuery::before),
        json::optional("after", &DayQuery::after),
    };
  }
};

namespace logs {

Result<DayQuery, std::string> parse_day_query(std::optional<std::string_view> text) {
  if (!text) {
    return DayQuery{};
  }
  const std::string_view trimmed = unicode::trim(*text);
  if (trimmed.empty()) {
    return DayQuery{};
  }
  if (trimmed.starts_with('{')) {
    auto query = json::read_text<DayQuery>(trimmed);
    if (!query) {
      return fail("bad log query: " + query.error().message);
    }
    // Equal dates pass, and a range with one end missing is not checked: `date` 2024-05-02 with
    // `until` 2024-05-01 fails, `until` alone does not.
    if (query->date && query->until && *query->until < *query->date) {
      return fail("`until` " + format_date(*query->until) + " is before `date` " +
                  format_date(*query->date));
    }
    return std::move(*query);
  }
  auto date = parse_date(trimmed);
  if (!date) {
    // The date parser's own error is replaced by this text, which quotes the trimmed input.
    return fail("`" + std::string(trimmed) + "` is not a date (YYYY-MM-DD)");
  }
  return DayQuery{.date = *date};
}

}  // namespace logs
}  // namespace zelmo
