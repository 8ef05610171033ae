#pragma once

#include <optional>
#include <string_view>

#include "core/base/clock.hpp"

namespace zelmo {

// Reads an RFC 3339 date-time: "YYYY-MM-DD", "T", "t" or a space, "hh:mm:ss", an optional
// fraction, then "Z" (or "z") or "±hh:mm", and nothing after it. Every field has its full
// number of digits and is range-checked (the day against its month; second 60 is taken as
// the leap second and counts as 59). Gives the instant, or none when the text is not one.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

}  // namespace zelmo
