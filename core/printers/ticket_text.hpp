#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo {

// The text routines of ticket and label layouts. Widths and lengths count characters (code
// points), not bytes.

// Cuts the text into lines of `width` characters, the last one shorter; spaces are ordinary
// characters. Empty text, or a width of 0, gives no lines.
std::vector<std::string> wrap_chars(std::string_view text, std::size_t width);

// Wraps on spaces (U+0020 only). A line of several words holds at most width − 1 characters;
// only a first word longer than the width is cut, a later one stands whole on its own line.
// A width of 0 gives no lines.
std::vector<std::string> word_wrap(std::string_view text, std::size_t width);

// The amount with two decimals and "," between groups of three digits: 12,500.00, -0.50.
std::string format_money(double amount);

// "YYYY?MM?DDxhh:mm…" as "YYYY{sep}MM{sep}DD hh:mm", without any time-zone conversion; any
// other text unchanged.
std::string short_datetime(std::string_view text, char separator);

// A row of `width` characters: the label on the left, cut or padded, and the value ending at
// the right edge.
std::string fit_row(std::string_view label, std::string_view value, std::size_t width);

// The time a kitchen ticket prints for an order's creation time: an RFC 3339 date-time in the
// machine's local time zone as "%Y.%m.%d %H:%M"; any other text through short_datetime.
std::string ticket_time(std::string_view created_at);

}  // namespace zelmo
