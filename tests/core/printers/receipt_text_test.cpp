/*
 * Checks the helpers that turn amounts, JSON values and marked-up text into receipt strings, and
 * the one that breaks text into lines by pixel width. Each test walks a table of inputs with exact
 * expected strings and adds the input to the failure message, so a failing row can be found. Only
 * the wrapping test needs something outside the code, a font file on disk.
 */
#include "core/printers/receipt_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/escpos/raster.hpp"
#include "core/json/json.hpp"

namespace zelmo {
namespace {

// Must stay a fixed-width face, because the wrapping test uses the width of n letters x as the
// width of any n characters.
constexpr std::string_view kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Rounding comes before grouping and the sign: 999.999 becomes 100000 cents and so gains a comma,
// as "1,000.00".
TEST(GroupAmount, GroupsRoundsAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double amount;
    std::string text;
  } cases[] = {
      {1234.5, "1,234.50"},
      {-0.004, "0.00"},  // rounds to zero: no sign
      {-0.0, "0.00"},
      {-1234.567, "-1,234.57"},
      {-0.5, "-0.50"},
      {999.999, "1,000.00"},
      {1234567.0, "1,234,567.00"},
      {12.0, "12.00"},
      // Not numbers on paper: NaN prints as nothing owed, infinities as the largest amount the
      // cents counter holds, never through an undefined conversion.
      {std::nan(""), "0.00"},
      {inf, "184,467,440,737,095,516.15"},
      {-inf, "-184,467,440,737,095,516.15"},
      {1.8e17, "180,000,000,000,000,000.00"},  // finite: its own value, not the clamp
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_amount(c.amount), c.text) << c.amount;
  }
}

// Cents go only when they are zero and the size is at least 12: 4500.5 keeps ".50" at 12. A NaN
// size keeps the cents.
TEST(AmountCell, DropsWholeCentsFromSizeTwelve) {
  struct Case {
    double amount;
    float size;
    std::string text;
  } cases[] = {
      {4500, 10.0f, "4,500.00"},   {4500, 11.9f, "4,500.00"},         {4500, 12.0f, "4,500"},
      {4500.5, 12.0f, "4,500.50"}, {4500, std::nanf(""), "4,500.00"}, {-2000, 14.0f, "-2,000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(amount_cell(c.amount, c.size), c.text) << c.amount << " at " << c.size;
  }
}

// A string counts as a number once outer spaces and commas are set aside, so " 45,500 " gives
// "45,500". An inner space, as in "12 000", leaves the text as it was sent.
TEST(ReceiptAmount, NumbersAndTextsFromJson) {
  struct Case {
    std::string json;  // empty: no value at all
    std::string text;
    std::string amount;
  } cases[] = {
      {"", "", ""},
      {"null", "", ""},
      {"true", "", ""},
      {"[1]", "", ""},
      {"{}", "", ""},
      {"50000", "50000", "50,000"},
      {"1500", "1500", "1,500"},
      {"-2", "-2", "-2"},
      {"1.5", "1.5", "1.50"},
      {"50000.0", "50000.0", "50,000"},
      {"\"12,000.5\"", "12,000.5", "12,000.50"},
      {"\" 45,500 \"", " 45,500 ", "45,500"},
      {"\"+7\"", "+7", "7"},
      {"\"1e3\"", "1e3", "1,000"},
      {"\"E12\"", "E12", "E12"},
      {"\"12 000\"", "12 000", "12 000"},
      {"\"NaN\"", "NaN", "NaN"},  // not a finite number: printed as sent
      {"\"inf\"", "inf", "inf"},
      {"\"+-3\"", "+-3", "+-3"},
      {"\"  \"", "  ", ""},
      {"\"-0.001\"", "-0.001", "0"},
  };
  for (const Case& c : cases) {
    json::Value value;
    // Stays null for the empty case, which stands for an absent value and must give empty text
    // from both functions.
    const json::Value* v = nullptr;
    if (!c.json.empty()) {
      auto parsed = json::parse(c.json);
      ASSERT_TRUE(parsed.has_value()) << c.json;
      // Copied to the outer variable because parsed ends with this block while v is still read
      // below it.
      value = *parsed;
      v = &value;
    }
    EXPECT_EQ(json_value_text(v), c.text) << c.json;
    EXPECT_EQ(receipt_amount(v), c.amount) << c.json;
  }
}

// Entity and tag names match in any case, and unknown or unterminated entities stay as written.
// Opening and closing block tags each give a newline, so "</p><DIV>" yields two; other tags
// vanish. A decoded "<>" stays in the text.
TEST(InfoPlainText, EntitiesAndBlockTags) {
  struct Case {
    std::string markup;
    std::string text;
  } cases[] = {
      {"Wi-Fi: cafe&amp;guest<br/>Open 9&ndash;21", "Wi-Fi: cafe&guest\nOpen 9&ndash;21"},
      {"plain\ntext > here", "plain\ntext > here"},
      {"&lt;&GT;&Amp;&quot;&apos;&#39;&nbsp;|", "<>&\"'' |"},
      {"&amp no end", "&amp no end"},
      {"a & b", "a & b"},
      {"&amp<b>x</b>", "&ampx"},
      {"&", "&"},
      {"&abcdefghijk;", "&abcdefghijk;"},
      {"&Ѳ;", "&Ѳ;"},
      {"<P>one</p><DIV>two</div >", "\none\n\ntwo\n"},
      {"<li class=\"x\">a<ul/>b", "\na\nb"},
      {"<h1>T</h1><h7>x</h7><blockquote>q", "\nT\nx\nq"},
      {"<b>bold</b> <span title='p'>s</span>", "bold s"},
      {"//<//br>x", "//\nx"},
      {"end <br", "end \n"},
      {"<tr\tid=1>|<table>|<pre>", "\n|\n|"},
      {"< p>x", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(info_plain_text(c.markup), c.text) << c.markup;
  }
}

TEST(WrapPixels, WordsThenCharacters) {
  auto face = load_raster_font(kMono);
  // Stops the test here, since the next line dereferences face.
  ASSERT_TRUE(face.has_value()) << face.error();
  const RasterFont font(*face, {}, 22.0f);
  // Every character of a monospaced face has the same advance, so widths are counts.
  auto chars = [&font](std::size_t n) { return font.measure_text(std::string(n, 'x')); };
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    // In pixels. A line may fill it exactly: "one two" fits in seven characters, but at six it
    // splits.
    unsigned width;
    // Empty text gives one empty line, while text of spaces alone at width 0 gives none.
    Lines lines;
  } cases[] = {
      {"", 0, {""}},
      {"fits", chars(4), {"fits"}},
      {"one two three", chars(7), {"one two", "three"}},
      {"one two three", chars(6), {"one", "two", "three"}},
      {"abcdefghij", chars(4), {"abcd", "efgh", "ij"}},
      {"ab abcdefghij cd", chars(4), {"ab", "abcd", "efgh", "ij", "cd"}},
      {"abcdefg hi", chars(4), {"abcd", "efg", "hi"}},
      {"a  b", chars(3), {"a ", "b"}},  // two spaces give an empty word
      {"Өндөгтэй хуушуур", chars(9), {"Өндөгтэй", "хуушуур"}},
      {"abc", 0, {"a", "b", "c"}},  // a character wider than the line stands alone
      {"   ", 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_pixels(font, c.text, c.width), c.lines) << c.text << " in " << c.width;
  }
}

}  // namespace
}  // namespace zelmo
