/*
 * Trims, lower-cases and compares UTF-8 text without a locale. The Unicode functions walk the text
 * one code point at a time through the utf8 decoder, and case mapping looks each one up in a
 * sorted table of runs. Undecodable bytes are never treated as white space and survive
 * lower-casing unchanged. The ASCII comparisons work on raw bytes instead and skip decoding
 * altogether.
 */
#include "core/base/unicode.hpp"

#include <algorithm>

#include "core/base/unicode_tables.hpp"
#include "core/base/utf8.hpp"

namespace zelmo::unicode {

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // Decoding moves a copy of the position, so the first character that is not white space stays
    // in the result.
    if (!is_white_space(utf8::next(text, next))) {
      break;
    }
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Find the start of the last code point.
    std::size_t start = end - 1;
    // Steps back over at most three continuation bytes, the most a UTF-8 sequence has. For a text
    // ending in E2 80 83 (U+2003), start moves from 83 to E2.
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t pos = start;
    const char32_t cp = utf8::next(text, pos);
    // If decoding from start does not finish exactly at end, the tail is not one whole character
    // and trimming stops.
    if (pos != end || !is_white_space(cp)) {
      break;
    }
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
  return trim_start(text).empty();
}

char32_t to_lower(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  }
  using detail::kLowerRunCount;
  using detail::kLowerRuns;
  const auto* end = kLowerRuns + kLowerRunCount;
  // Finds the first run that begins after cp, so the run before it is the only one that can hold
  // cp. This needs the table sorted by first, without overlaps.
  const auto* run = std::upper_bound(kLowerRuns, end, cp,
                                     [](char32_t value, const auto& r) { return value < r.first; });
  if (run == kLowerRuns) {
    return cp;
  }
  --run;
  // With first 0x100 and stride 2, 0x102 is mapped but 0x101 is returned as it is.
  if (cp > run->last || (cp - run->first) % run->stride != 0) {
    return cp;
  }
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run->delta);
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(to_lower(cp)));
    } else if (cp == utf8::kReplacement && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      // Keep undecodable bytes as they are rather than inventing text.
      out.append(text.substr(start, pos - start));
    } else {
      utf8::append(out, to_lower(cp));
    }
  }
  return out;
}

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads b up to a's length, so callers must pass texts of equal size.
bool same_ascii_ignoring_case(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_ascii_ignoring_case(a, b);
}

std::size_t find_ascii_ignoring_case(std::string_view text, std::string_view word,
                                     std::size_t from) {
  // Testing i against the size first keeps the subtraction from wrapping. An empty word matches at
  // from, unless from is past the end.
  for (std::size_t i = from; i <= text.size() && word.size() <= text.size() - i; ++i) {
    if (same_ascii_ignoring_case(text.substr(i, word.size()), word)) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace zelmo::unicode
