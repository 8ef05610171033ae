/*
 * Feeds tables of texts and doubles to the lenient conversions into u32 and float and compares the
 * results exactly. No conversion reports a failure here: refused text comes back as plain zero, so
 * a zero means either a real zero or a refusal. Since 0.0f equals -0.0f under EXPECT_EQ, the tests
 * that care about the sign of a zero look at signbit as well.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/order/lenient.hpp"

namespace zelmo {
namespace {

// One plus sign and leading zeros are accepted, then digits up to the very end of the text. A
// number past 4294967295 gives 0 and is neither wrapped nor clamped, so 4294967296 and a stray
// blank look the same to the caller.
TEST(LenientText, U32) {
  struct Case {
    std::string text;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"58", 58},
      {"+58", 58},
      {"0058", 58},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"00000000000000000000004294967295", 4294967295u},
      {"4294967296", 0},
      {"99999999999999999999999", 0},
      {"", 0},
      {"+", 0},
      {"++58", 0},
      {"-58", 0},
      {"-0", 0},
      {" 58", 0},
      {"58 ", 0},
      {"58.0", 0},
      {"5e1", 0},
      {"0x10", 0},
      {"\xd9\xa5", 0},  // a digit outside ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lenient_u32_text(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Digits may be missing on one side of the point. The smallest float is about 1.4e-45, so 7.1e-46
// lies just above half of it and rounds up instead of down to zero.
TEST(LenientText, F32Numbers) {
  struct Case {
    std::string text;
    float expected;
  };
  const Case cases[] = {
      {"12.5", 12.5f},
      {"+12.5", 12.5f},
      {"-12.5", -12.5f},
      {"12", 12.0f},
      {".5", 0.5f},
      {"5.", 5.0f},
      {"1e1", 10.0f},
      {"1E+1", 10.0f},
      {"2.5e-1", 0.25f},
      {"0.1", 0.1f},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"1e-40", 1e-40f},                                      // subnormal, kept
      {"7.1e-46", std::numeric_limits<float>::denorm_min()},  // rounds up to the smallest
      {"00012.50", 12.5f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lenient_f32_text(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(LenientText, F32OutOfRangeAndWords) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string text;
    float expected;
    bool negative;
  };
  // The range is judged on mantissa and exponent together: 0.000001e45 is 1e39 and overflows,
  // while 1000e-50 is 1e-47 and becomes zero.
  const Case cases[] = {
      {"1e39", inf, false},
      {"-1e39", -inf, true},
      {"3.40282357e38", inf, false},
      {"123456789012345678901234567890123456789012345", inf, false},
      {"0.000001e45", inf, false},
      {"1e999999999999999999999999", inf, false},
      {"1e-46", 0.0f, false},
      {"-1e-46", -0.0f, true},
      {"1000e-50", 0.0f, false},
      {"1e-999999999999999999999999", 0.0f, false},
      {"0e999999999999999999999999", 0.0f, false},
      {"-0", -0.0f, true},
      {"-0.0", -0.0f, true},
      {"inf", inf, false},
      {"+Infinity", inf, false},
      {"-INF", -inf, true},
      {"iNfInItY", inf, false},
  };
  for (const auto& c : cases) {
    const float got = lenient_f32_text(c.text);
    EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
    EXPECT_EQ(std::signbit(got), c.negative) << '"' << c.text << '"';
  }
}

TEST(LenientText, F32RefusedGivesPositiveZero) {
  // The minus in "-" and "-nan" must not reach the result, so each refusal is also checked for a
  // clear sign bit.
  const char* refused[] = {"",     "+",     "-",         ".",     "e5",    "1e",   "1e+",
                           "12,5", " 12.5", "12.5 ",     "1.2.3", "0x1p3", "nan",  "NaN",
                           "-nan", "infin", "infinityy", "1_000", "١٢",    "true", "++1"};
  for (const char* text : refused) {
    const float got = lenient_f32_text(text);
    EXPECT_EQ(got, 0.0f) << '"' << text << '"';
    EXPECT_FALSE(std::signbit(got)) << '"' << text << '"';
  }
}

TEST(LenientText, F32FromDouble) {
  const float inf = std::numeric_limits<float>::infinity();
  const float largest = std::numeric_limits<float>::max();
  // The largest float is 2^128 - 2^104 and the next step up would be 2^128, which makes this the
  // midpoint. The tie goes to infinity, while the double just below it still gives the largest
  // float.
  const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  struct Case {
    double value;
    float expected;
  };
  const Case cases[] = {
      {10.0, 10.0f},
      {0.1, 0.1f},
      {-2.5, -2.5f},
      {static_cast<double>(largest), largest},
      {std::nextafter(halfway, 0.0), largest},
      {halfway, inf},
      {-halfway, -inf},
      {1e300, inf},
      {-1e300, -inf},
      {std::numeric_limits<double>::max(), inf},
      {1e-300, 0.0f},
      {std::numeric_limits<double>::infinity(), inf},
      {-std::numeric_limits<double>::infinity(), -inf},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lenient_f32_from_double(c.value), c.expected) << c.value;
  }
  // Too small for a float, yet the sign stays on the zero.
  EXPECT_TRUE(std::signbit(lenient_f32_from_double(-1e-300)));
  EXPECT_TRUE(std::signbit(lenient_f32_from_double(-0.0)));
  EXPECT_EQ(lenient_f32_from_double(std::numeric_limits<double>::quiet_NaN()), 0.0f);
}

}  // namespace
}  // namespace zelmo
