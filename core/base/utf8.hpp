#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelmo::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// Decodes the code point at text[pos] and advances pos past it. An invalid sequence yields
// U+FFFD and advances over its maximal valid prefix (at least one byte), the way lossy
// decoders agree on.
char32_t next(std::string_view text, std::size_t& pos);

// Whole-text decoding, invalid sequences replaced.
std::u32string decode(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view text);

bool is_valid(std::string_view text);

// Appends the UTF-8 form of cp (surrogates and values past U+10FFFF as U+FFFD).
void append(std::string& out, char32_t cp);
std::string encode(std::u32string_view text);

// Number of code points (invalid sequences count as one each).
std::size_t length(std::string_view text);

// The first n code points of the text (all of it when shorter), counted as length() counts.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace zelmo::utf8
