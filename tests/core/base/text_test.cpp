/*
 * Checks the text helpers on the inputs where byte handling and character handling part ways:
 * white space outside ASCII, lower-casing, broken UTF-8 and strict base64. Most tests run a table
 * of inputs through one function and compare exact results. The UTF-8 table also holds decode,
 * encode and lossy to one another, so a change in how replacements are counted shows up in more
 * than one place.
 */
#include <gtest/gtest.h>

#include "core/base/base64.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"

namespace zelmo {
namespace {

TEST(Unicode, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp : white) {
    std::string ws;
    utf8::append(ws, cp);
    // The white space inside the text must survive while the doubled run in front and the single
    // one behind go, so trim may neither stop after one character nor touch the middle.
    const std::string text = ws + ws + "a " + ws + "b" + ws;
    EXPECT_EQ(unicode::trim(text), "a " + ws + "b") << std::hex << static_cast<int>(cp);
    EXPECT_TRUE(unicode::is_blank(ws + ws)) << std::hex << static_cast<int>(cp);
  }
  // Look-alikes that are not White_Space.
  for (char32_t cp : {char32_t{0x200B}, char32_t{0x180E}, char32_t{0xFEFF}, char32_t{0x1F}}) {
    std::string s;
    utf8::append(s, cp);
    EXPECT_FALSE(unicode::is_blank(s)) << std::hex << static_cast<int>(cp);
    EXPECT_EQ(unicode::trim(s), s);
  }
  EXPECT_TRUE(unicode::is_blank(""));
}

TEST(Unicode, SimpleLowerCase) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Literals are split after a hex escape because an A or a directly behind it would be read as
  // one more hex digit. The broken bytes must pass through unchanged while the A after them is
  // still lowered, so one bad sequence does not stop the conversion.
  const Case cases[] = {
      {"ABC xyz", "abc xyz"},
      {"ӨРГӨӨ ҮЙЛЧИЛГЭЭ", "өргөө үйлчилгээ"},
      {"ЁЖИК Щ", "ёжик щ"},
      {"ΣΑΣ", "σασ"},  // simple mapping: no final-sigma rule
      {"ÀÉÎ Ǆ", "àéî ǆ"},
      {"İ", "i"},  // simple mapping of U+0130 is plain i
      {"\xff"
       "A",
       "\xff"
       "a"},
      // Cut sequences are kept as they are: two bytes of three, three bytes of four.
      {"\xe2\x82"
       "A",
       "\xe2\x82"
       "a"},
      {"\xf0\x9f\x98"
       "A",
       "\xf0\x9f\x98"
       "a"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::to_lower(c.in), c.out) << c.in;
  }
  EXPECT_EQ(unicode::to_lower(U'Ө'), U'ө');
  EXPECT_EQ(unicode::to_lower(U'Ү'), U'ү');
  EXPECT_EQ(unicode::to_lower(U'ө'), U'ө');
}

TEST(Unicode, AsciiCaseFoldingLeavesOtherBytesAlone) {
  EXPECT_TRUE(unicode::equals_ascii_ignoring_case("BlockQuote", "blockquote"));
  // A shared prefix is not enough; the lengths must match too.
  EXPECT_FALSE(unicode::equals_ascii_ignoring_case("br", "b"));
  // Only A to Z fold: the Cyrillic capital is not the small letter, "@" is not "`".
  EXPECT_FALSE(unicode::equals_ascii_ignoring_case("Ө", "ө"));
  // These two differ by 0x20, just as A and a do, so folding by flipping that bit without a range
  // check would wrongly match them.
  EXPECT_FALSE(unicode::equals_ascii_ignoring_case("@", "`"));

  struct Case {
    std::string_view text;
    std::size_t from;
    std::size_t at;
  };
  constexpr auto npos = std::string_view::npos;
  // The result counts from the start of the text, not from the starting offset: searching the
  // second text from 1 skips the match at 0 and gives 9. A start beyond the end gives npos instead
  // of failing.
  const Case cases[] = {
      {"Authorization: BEARER x", 0, 15},
      {"bearer a bearer b", 1, 9},
      {"bearer", 0, 0},
      {"beare", 0, npos},
      {"bearer", 1, npos},
      {"bearer", 99, npos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode::find_ascii_ignoring_case(c.text, "Bearer", c.from), c.at)
        << c.text << " from " << c.from;
  }
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::u32string out;
  };
  // A cut sequence that was valid so far becomes one replacement, but a lead byte whose next byte
  // is not allowed stands alone. So e2 82 gives one, while e0 80 af gives three, because e0 must
  // be followed by a0 to bf and neither 80 nor af can start a character.
  const Case cases[] = {
      {"a\xd0", U"a\uFFFD"},                              // truncated two-byte sequence
      {"\xe2\x82", U"\uFFFD"},                            // truncated three-byte: one replacement
      {"\xe2\x82x", U"\uFFFDx"},                          // broken in the middle, next byte kept
      {"\xc0\xaf", U"\uFFFD\uFFFD"},                      // overlong '/'
      {"\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xf0\x9f\x98\x80", U"\U0001F600"},
      {"\x80", U"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::decode(c.in), c.out);
    EXPECT_EQ(utf8::encode(utf8::decode(c.in)), utf8::lossy(c.in));
  }
  // A genuine U+FFFD in the input is valid, so validity can't be judged by looking for
  // replacements in the decoded text.
  EXPECT_TRUE(utf8::is_valid("\xef\xbf\xbd ok ӨҮ"));
  EXPECT_FALSE(utf8::is_valid("\xc0\xaf"));
  EXPECT_EQ(utf8::length("ӨҮa"), 3u);
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  EXPECT_EQ(base64::encode(std::string_view("")), "");
  EXPECT_EQ(base64::encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(base64::encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(base64::encode(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64::encode(std::string_view("{}")), "e30=");
  auto ok = base64::decode("Zm9vYg==");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(std::string(ok->begin(), ok->end()), "foob");

  struct Case {
    const char* in;
    const char* error;
  };
  // The length is checked before the symbols: a blank that makes nine characters is a length
  // error, while one within eight is reported as symbol 32. Offsets count from zero. For Zh==, h
  // is 33, binary 100001, and its low four bits belong to no byte, so they must be zero as in g,
  // which is 32.
  const Case refused[] = {
      {"Zm9vYg", "Invalid input length."},     // padding missing
      {"Zm9v Yg==", "Invalid input length."},  // inner blank changes the length
      {"Zm9 Yg==", "Invalid symbol 32, offset 3."},
      {"Zg=a", "Invalid padding"},
      {"Z===", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // non-zero trailing bits
      {"Zm9-", "Invalid symbol 45, offset 3."},        // URL-safe symbol in standard text
  };
  for (const auto& c : refused) {
    auto r = base64::decode(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().message, c.error) << c.in;
  }

  auto url = base64::decode_url_unpadded("eyJzdWIiOiJ4In0");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(std::string(url->begin(), url->end()), R"({"sub":"x"})");
  // The symbols are 62, 63 and 60, giving the bits 11111011 11111111 and two spare zeros, hence fb
  // ff.
  EXPECT_EQ(base64::decode_url_unpadded("-_8").value(), (std::vector<std::uint8_t>{0xfb, 0xff}));
  // This variant refuses padding as well as the standard alphabet's + and /.
  EXPECT_FALSE(base64::decode_url_unpadded("Zg==").has_value());
  EXPECT_FALSE(base64::decode_url_unpadded("a+b/").has_value());
}

TEST(Utf8FirstChars, CountsCodePointsNotBytes) {
  EXPECT_EQ(utf8::first_chars("", 3), "");
  EXPECT_EQ(utf8::first_chars("abc", 0), "");
  EXPECT_EQ(utf8::first_chars("жюя", 2), "жю");
  // The emoji takes four bytes but counts as one, so the result is five bytes long and no
  // character is cut.
  EXPECT_EQ(utf8::first_chars("a😀b", 2), "a😀");
  EXPECT_EQ(utf8::first_chars("ab", 5), "ab");
}

}  // namespace
}  // namespace zelmo
