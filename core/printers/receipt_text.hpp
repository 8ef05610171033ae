#pragma once

// The text routines of the customer receipt: wrapping to a width in dots, the money texts of
// the item table and of the amounts the POS sends, and the plain text of the footer's small
// HTML subset. All are pure and run on the caller's thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace zelmo {

class RasterFont;

// The width of a text in some unit: dots of a font, or characters.
using TextMeasure = std::function<std::size_t(std::string_view)>;

// The text as lines no wider than `width` as `measure` counts: whole when it fits (an empty
// text is one empty line); else greedily by words split at single spaces, a word wider than
// the width standing whole on a line of its own when it is no wider than `limit`, and broken
// between characters at the wider of the two otherwise. A piece is never empty, so a
// character wider than the width stands alone on its line.
std::vector<std::string> wrap_measured(std::string_view text, std::size_t width,
                                       const TextMeasure& measure, std::size_t limit = 0);

// wrap_measured in dots of `font`.
std::vector<std::string> wrap_pixels(const RasterFont& font, std::string_view text, unsigned width);

// Two decimals with "," between groups of three: 1234.5 is 1,234.50. Amounts that round to
// zero print without a sign (-0.004 is 0.00). Every finite amount prints its value; a NaN
// prints as 0.00 and an infinity as 2^64 - 1 cents, so nothing unprintable reaches the paper.
std::string group_amount(double amount);

// group_amount with a final ".00" dropped at font sizes of 12 and more, where the item
// table's columns have no room for it.
std::string amount_cell(double amount, float font_size);

// A JSON number in the reader's own shortest form, a string as it is, anything else (or
// nullptr) empty.
std::string json_value_text(const json::Value* value);

// An amount the POS sent as a number or a text: read as a number after dropping the group
// commas and printed grouped without a final ".00" (1500 is 1,500; "12,000.5" is 12,000.50);
// a text that is not a finite number prints as sent; blank gives empty.
std::string receipt_amount(const json::Value* value);

// The footer's mark-up as plain text: the entities lt, gt, amp, quot, apos, #39 and nbsp are
// replaced, block tags (p, br, li, ul, ol, tr, h1 to h6, div, table, blockquote) become line
// breaks and every other tag is dropped. A text without "<" and "&" is returned unchanged.
std::string info_plain_text(std::string_view markup);

}  // namespace zelmo
