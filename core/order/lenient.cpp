/*
 * Turns loosely typed JSON into bool, text, integer and float, with zero values for input it
 * cannot use. The overloads taking a parsed value choose by its kind, sending strings to the text
 * parsers and doubles to the narrowing function. The overloads taking a reader go through the
 * codecs, which call back into the parsed-value overloads, so both roads share one set of rules.
 * Float text must pass the grammar check here before std::from_chars sees it, because that
 * function also accepts "nan" and stops quietly at trailing characters.
 */
#include "core/order/lenient.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/base/unicode.hpp"

namespace zelmo {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Decides which way a decimal number that no float can hold lies: at or above 1 it overflowed,
// below 1 it underflowed. The text has already been checked against the grammar.
bool magnitude_at_least_one(std::string_view digits) {
  std::string_view mantissa = digits;
  std::int64_t exponent = 0;
  if (auto e = digits.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = digits.substr(0, e);
    std::string_view exp_text = digits.substr(e + 1);
    bool negative = false;
    if (!exp_text.empty() && (exp_text.front() == '+' || exp_text.front() == '-')) {
      negative = exp_text.front() == '-';
      exp_text.remove_prefix(1);
    }
    // Saturate: anything past a billion is beyond every float either way.
    constexpr std::int64_t cap = 1'000'000'000;
    for (char c : exp_text) {
      // Capping at each digit keeps the product far inside 64 bits, however many exponent digits
      // the text has.
      exponent = std::min<std::int64_t>(cap, exponent * 10 + (c - '0'));
    }
    if (negative) {
      exponent = -exponent;
    }
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
  // Decimal power of the first non-zero digit.
  std::int64_t power = 0;
  bool found = false;
  for (std::size_t i = 0, fraction_index = 0; i < mantissa.size(); ++i) {
    if (i == point) {
      continue;
    }
    if (i > point && point != std::string_view::npos) {
      ++fraction_index;
    }
    if (mantissa[i] != '0') {
      // Left of the point the power counts the integer digits still to come, right of it the
      // places after the point: "1200" gives 3, "0.001" gives -3.
      power = i < integer_digits ? static_cast<std::int64_t>(integer_digits - 1 - i)
                                 : -static_cast<std::int64_t>(fraction_index);
      found = true;
      break;
    }
  }
  // With "0.001e5" the sum is -3 + 5 = 2, so the number is at least 1; "1e-50" gives -50 and is
  // below. A mantissa of zeros has no leading digit and counts as below 1.
  return found && power + exponent >= 0;
}

// Checks the decimal grammar without sign: digits, optional point and fraction with a digit on
// at least one side of the point, optional exponent with optional sign and at least one digit.
bool is_decimal(std::string_view text) {
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && is_digit(text[i])) {
    ++i;
    ++mantissa_digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      ++i;
      ++mantissa_digits;
    }
  }
  // Refuses the empty text, a lone "." and "e5", while "5." and ".5" pass.
  if (mantissa_digits == 0) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
      ++i;
      ++exponent_digits;
    }
    // An exponent mark without digits, as in "1e" or "1e+", spoils the whole number instead of
    // being ignored.
    if (exponent_digits == 0) {
      return false;
    }
  }
  // Anything left over, such as the blank in "1.5 ", makes the text invalid.
  return i == text.size();
}

}  // namespace

std::uint32_t lenient_u32_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  // Reached by a lone "+" as well as by empty text.
  if (text.empty()) {
    return 0;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) {
      return 0;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit means the value is at most 4294967295 before the next
    // multiplication, so the 64-bit product cannot wrap. "4294967296" is refused at its tenth
    // digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return 0;
    }
  }
  return static_cast<std::uint32_t>(value);
}

float lenient_f32_text(std::string_view text) {
  bool negative = false;
  // The sign comes off first because neither the grammar check nor std::from_chars takes a leading
  // "+". Only one is removed, so "+-5" fails the grammar and gives 0.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  float magnitude = 0.0f;
  if (unicode::equals_ascii_ignoring_case(text, "inf") ||
      unicode::equals_ascii_ignoring_case(text, "infinity")) {
    magnitude = std::numeric_limits<float>::infinity();
  } else if (!is_decimal(text)) {
    return 0.0f;
  } else {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude,
                                              std::chars_format::general);
    // std::from_chars reports the same error for too large and too small and leaves the magnitude
    // untouched, so the direction is worked out from the text: "1e39" becomes infinity, "1e-50"
    // zero.
    if (error == std::errc::result_out_of_range) {
      magnitude = magnitude_at_least_one(text) ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (error != std::errc{} || end != text.data() + text.size()) {
      return 0.0f;
    }
  }
  // Applying the sign last covers infinity and zero too, so "-0" gives negative zero.
  return negative ? -magnitude : magnitude;
}

float lenient_f32_from_double(double value) {
  if (std::isnan(value)) {
    return 0.0f;
  }
  constexpr double largest = std::numeric_limits<float>::max();
  // Infinite doubles take this branch too and come out as infinity with their sign.
  if (std::fabs(value) > largest) {
    // Halfway between the largest float and 2^128: from there on, rounding gives infinity (the
    // largest float's last bit is odd, so the tie goes up as well).
    const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    const float rounded = std::fabs(value) >= halfway ? std::numeric_limits<float>::infinity()
                                                      : std::numeric_limits<float>::max();
    return std::signbit(value) ? -rounded : rounded;
  }
  return static_cast<float>(value);
}

bool lenient_bool(const json::Value& value) {
  using Kind = json::Value::Kind;
  switch (value.kind()) {
    case Kind::boolean:
      return value.as_bool();
    case Kind::unsigned_integer:
      return value.as_unsigned() != 0;
    case Kind::negative_integer:
      return true;
    case Kind::floating:
      return value.as_double() != 0.0;
    case Kind::string:
      // The match is exact: "TRUE", "yes" and " 1" are all false.
      return value.as_string() == "true" || value.as_string() == "1";
    default:
      return false;
  }
}

std::string lenient_string(const json::Value& value) {
  return value.is_string() ? value.as_string() : std::string();
}

std::uint32_t lenient_u32(const json::Value& value) {
  using Kind = json::Value::Kind;
  switch (value.kind()) {
    case Kind::unsigned_integer:
      // The range check comes before the cast, which would otherwise wrap 4294967297 to 1; here it
      // gives 0.
      return value.as_unsigned() <= std::numeric_limits<std::uint32_t>::max()
                 ? static_cast<std::uint32_t>(value.as_unsigned())
                 : 0;
    case Kind::string:
      return lenient_u32_text(value.as_string());
    // Negative and floating numbers end here, so the number 80.0 gives 0 while the text "80" gives
    // 80.
    default:
      return 0;
  }
}

float lenient_f32(const json::Value& value) {
  using Kind = json::Value::Kind;
  switch (value.kind()) {
    // Straight from the integer, not through a double, so the float is the nearest one.
    case Kind::unsigned_integer:
      return static_cast<float>(value.as_unsigned());
    case Kind::negative_integer:
      return static_cast<float>(value.as_negative());
    case Kind::floating:
      return lenient_f32_from_double(value.as_double());
    case Kind::string:
      return lenient_f32_text(value.as_string());
    default:
      return 0.0f;
  }
}

// The codec's inherited read_text parses the whole value and hands it to read_value, which calls
// the overload above. An unusable value is therefore fully consumed and the reader can go on
// behind it. The three functions below work the same way.
Result<bool, json::Error> lenient_bool(json::TextReader& reader) {
  return LenientBoolCodec::read_text(reader);
}

Result<std::string, json::Error> lenient_string(json::TextReader& reader) {
  return LenientStringCodec::read_text(reader);
}

Result<std::uint32_t, json::Error> lenient_u32(json::TextReader& reader) {
  return LenientU32Codec::read_text(reader);
}

Result<float, json::Error> lenient_f32(json::TextReader& reader) {
  return LenientF32Codec::read_text(reader);
}

}  // namespace zelmo
