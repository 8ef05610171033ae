#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/date_parse.hpp"
#include "core/base/result.hpp"
#include "core/logs/redaction.hpp"

// Reading the log back: the tail over all files and the day query, every line masked.
namespace zelmo::logs {

// Masks each listed secret of 8 bytes or more (mask_secrets), then the value (a run of letters,
// digits and
// "-_.~+/=%") after each marker ("Bearer " in any ASCII case, "token=", "\"token\":\"",
// "api_key=", "apiKey=").
std::string redact_line(std::string_view line, std::span<const std::string> secrets);

// The last n lines over the older-named files and then the daily files of `folder`, masked
// and joined with "\n". Never fails: unreadable files and folders give nothing.
std::string tail_log_lines(const std::filesystem::path& folder, std::size_t n,
                           std::span<const std::string> secrets);

enum class LogCategory { kitchen, receipts, system };

struct DayQuery {
  std::optional<CivilDate> date{};   // without it the query is a tail
  std::optional<CivilDate> until{};  // last day of the range, "date" when absent
  std::optional<TimeOfDay> from{};   // time window, both ends inclusive
  std::optional<TimeOfDay> to{};
  std::optional<std::string> contains{};  // any letter case, after masking
  std::optional<LogCategory> category{};
  std::optional<std::uint64_t> before{};  // match numbers below this
  std::optional<std::uint64_t> after{};   // match numbers from this, taken from the front
  friend bool operator==(const DayQuery&, const DayQuery&) = default;
};

// Reads the query text of the remote log command: blank or none is the empty query (a
// tail), "{...}" the JSON form, anything else one date as "%Y-%m-%d".
Result<DayQuery, std::string> parse_day_query(std::optional<std::string_view> text);

// The lines of the query's days that pass its window, category and text filter, paged by
// its cursors and capped at `max_lines` lines and `max_bytes` bytes, with a header when not
// every match is shown. Without a date: the tail of `max_lines`. Never fails.
std::string read_day_log(const std::filesystem::path& folder, const DayQuery& query,
                         std::size_t max_lines, std::size_t max_bytes,
                         std::span<const std::string> secrets);

}  // namespace zelmo::logs
