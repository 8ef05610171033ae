#pragma once

#include <string>
#include <string_view>

namespace zelmo::unicode {

// The White_Space property of the Unicode Character Database.
bool is_white_space(char32_t cp);

// UTF-8 text with Unicode white space removed at one or both ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Empty after trimming.
bool is_blank(std::string_view text);

// The simple (one code point to one) lower-case mapping.
char32_t to_lower(char32_t cp);
std::string to_lower(std::string_view text);

// Byte texts compared with only the ASCII letters folded: for protocol words and tag names,
// where a Unicode folding would match what the peer never meant.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);
// Where `word` first stands in `text` at or after `from`, in any ASCII case; npos when nowhere.
std::size_t find_ascii_ignoring_case(std::string_view text, std::string_view word,
                                     std::size_t from = 0);

}  // namespace zelmo::unicode
