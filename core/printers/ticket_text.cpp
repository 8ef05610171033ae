#include "core/printers/ticket_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/base/clock.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"

namespace zelmo {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::vector<std::string> wrap_chars(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  if (width == 0) {
    return lines;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // pos counts bytes while n counts characters, so each slice ends between characters. "abcde"
    // at width 2 gives "ab", "cd" and "e".
    for (std::size_t n = 0; n < width && pos < text.size(); ++n) {
      utf8::next(text, pos);
    }
    lines.emplace_back(text.substr(start, pos - start));
  }
  return lines;
}

std::vector<std::string> word_wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  if (width == 0) {
    return lines;
  }
  std::string line;
  // Length of the open line with one space after each word, the trailing one included. At width
  // 10, "hello" makes it 6 and "worlds" would make it 13, so "hello" is emitted and the count
  // restarts at 7.
  std::size_t count = 0;
  // A full line is emitted even when trimming leaves it empty (it held only a tab, say); only an
  // empty last line is dropped.
  auto emit = [&lines](std::string_view l) { lines.emplace_back(unicode::trim_end(l)); };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view word = text.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) {
      continue;
    }
    const std::size_t k = utf8::length(word);
    count += k + 1;
    if (count <= width) {
      line.append(word);
      line.push_back(' ');
    } else if (!line.empty()) {
      emit(line);
      line.assign(word);
      line.push_back(' ');
      count = k + 1;
    } else {
      // Only the first word gets here, since the line is never empty afterwards. Ten characters at
      // width 4 give two pieces of 4; the remaining 2 stay open for the next word.
      std::size_t left = k;
      while (left > width) {
        const std::string_view piece = utf8::first_chars(word, width);
        lines.emplace_back(piece);
        word.remove_prefix(piece.size());
        left -= width;
      }
      line.assign(word);
      line.push_back(' ');
      count = left + 1;
    }
  }
  if (!unicode::trim_end(line).empty()) {
    emit(line);
  }
  return lines;
}

std::string format_money(double amount) {
  const double scaled = std::round(std::fabs(amount) * 100.0);
  std::string digits;
  if (std::isnan(scaled)) {
    digits = "0";
  } else if (std::isinf(scaled)) {
    // Infinity has no digits: it prints as the most cents a 64-bit count holds.
    digits = std::to_string(std::numeric_limits<std::uint64_t>::max());
  } else {
    // A rounded double is a whole number, and fixed notation spells out all of its digits,
    // so every finite amount prints its own value however large.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), scaled,
                                      std::chars_format::fixed, 0);
    digits.assign(buffer.data(), result.ptr);
  }
  if (digits.size() < 3) {
    digits.insert(0, 3 - digits.size(), '0');
  }
  const std::string_view whole(digits.data(), digits.size() - 2);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 2);
  if (amount < 0) {
    out.push_back('-');
  }
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) {
      out.push_back(',');
    }
    out.push_back(whole[i]);
  }
  out.push_back('.');
  out.append(digits, digits.size() - 2, 2);
  return out;
}

std::string short_datetime(std::string_view text, char separator) {
  if (text.size() < 16) {
    return std::string(text);
  }
  // Positions 4, 7 and 10 are not tested, so a "T" or a space may separate date and time.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15}) {
    if (!is_digit(text[i])) {
      return std::string(text);
    }
  }
  if (text[13] != ':') {
    return std::string(text);
  }
  std::string out;
  out.reserve(16);
  out.append(text.substr(0, 4));
  out.push_back(separator);
  out.append(text.substr(5, 2));
  out.push_back(separator);
  out.append(text.substr(8, 2));
  out.push_back(' ');
  out.append(text.substr(11, 2));
  out.push_back(':');
  out.append(text.substr(14, 2));
  return out;
}

std::string fit_row(std::string_view label, std::string_view value, std::size_t width) {
  const std::size_t value_chars = utf8::length(value);
  if (value_chars >= width) {
    return std::string(utf8::first_chars(value, width));
  }
  // At least 1 here, so room - 1 cannot wrap. A label that fills the room loses characters to keep
  // one space: "Coffee" and "5.00" at width 10 give "Coffe 5.00".
  const std::size_t room = width - value_chars;
  const std::size_t label_chars = utf8::length(label);
  std::string out;
  if (label_chars >= room) {
    out.append(utf8::first_chars(label, room - 1));
    out.push_back(' ');
  } else {
    out.append(label);
    out.append(room - label_chars, ' ');
  }
  out.append(value);
  return out;
}

std::string ticket_time(std::string_view created_at) {
  if (const auto instant = parse_rfc3339(created_at)) {
    return format_time(to_local(*instant), "%Y.%m.%d %H:%M");
  }
  return short_datetime(created_at, '.');
}

}  // namespace zelmo
