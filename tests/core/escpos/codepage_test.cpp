/*
 * Pins the bytes that text becomes in four printer code pages, and the command bytes placed around
 * it. Expected output is written as spaced hex, so a mismatch reads like the stream sent to the
 * printer. Chosen strings fix the encoder's results, while a sweep over the character range holds
 * the mapping against the platform's own converter through iconv_byte. The later cases build on a
 * CodepageText whose push calls append to the bytes already there, so the order of calls is the
 * order of the output.
 */
#include "core/escpos/codepage.hpp"

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "core/base/utf8.hpp"

namespace zelmo {
namespace {

// The loop variable is unsigned so that bytes from 0x80 up are not sign-extended; as a negative
// char, E9 would print as FFFFFFE9.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // Room for a space, two digits and the terminator; the space is left out for the first byte.
    char buf[4];
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

// The pieces join without a separator, so callers put the space inside the piece to match the form
// hex() gives.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

// bytes has one "?" for each occurrence of a character without a place, while unsupported names
// each such character once, in order of first appearance: "€1€2€" gives three 3F and a single
// entry.
struct EncodeCase {
  std::string text;
  Codepage codepage;
  std::string bytes;
  std::vector<char32_t> unsupported;
};

TEST(EncodeCodepage, GoldenBytes) {
  using namespace std::string_literals;
  // The same text is put through several pages to show that the page decides: № is B9 in the
  // Mongolian page, FC in PC866 and "?" in PC437. A byte that is not valid UTF-8 is reported as
  // U+FFFD. The s suffix on one row keeps the text after its NUL byte, which a plain literal would
  // cut off.
  const std::vector<EncodeCase> cases = {
      {"Ёлка №5", Codepage::mongolian, "A8 EB EA E0 20 B9 35", {}},
      {"Ёлка №5", Codepage::pc866, "F0 AB AA A0 20 FC 35", {}},
      {"Ёлка №5",
       Codepage::pc437,
       "3F 3F 3F 3F 20 3F 35",
       {U'\u0401', U'\u043B', U'\u043A', U'\u0430', U'\u2116'}},
      {"Өндөг", Codepage::mongolian, "AA ED E4 BA E3", {}},
      {"Өндөг", Codepage::pc866, "3F AD A4 3F A3", {U'\u04E8', U'\u04E9'}},
      {"Үүр", Codepage::mongolian, "AF BF F0", {}},
      {"«Я» – ё — °", Codepage::mongolian, "AB DF BB 20 96 20 B8 20 97 20 B0", {}},
      {"Пр яё°", Codepage::pc866, "8F E0 20 EF F1 F8", {}},
      {"¤", Codepage::pc850, "CF", {}},
      {"¤", Codepage::pc866, "FD", {}},
      {"¤", Codepage::pc437, "3F", {U'\u00A4'}},
      {"¤", Codepage::mongolian, "3F", {U'\u00A4'}},
      {"5°·", Codepage::pc437, "35 F8 FA", {}},
      {"5°·", Codepage::pc850, "35 F8 FA", {}},
      // Ukrainian letters lost their places to the Mongolian ones.
      {"Єї", Codepage::mongolian, "3F 3F", {U'\u0404', U'\u0457'}},
      {"é", Codepage::pc850, "3F", {U'\u00E9'}},
      {"┌─┐", Codepage::pc437, "3F 3F 3F", {U'\u250C', U'\u2500', U'\u2510'}},
      {"“x”", Codepage::mongolian, "3F 78 3F", {U'\u201C', U'\u201D'}},
      // Outside the Basic Multilingual Plane: one character, one "?".
      {"a🍜b", Codepage::pc866, "61 3F 62", {U'\U0001F35C'}},
      {"€1€2€", Codepage::mongolian, "3F 31 3F 32 3F", {U'\u20AC'}},
      {"€", Codepage::pc437, "3F", {U'\u20AC'}},
      {"€", Codepage::pc850, "3F", {U'\u20AC'}},
      {"€", Codepage::pc866, "3F", {U'\u20AC'}},
      // Text never carries printer commands: ESC @, GS V, line breaks, DEL.
      {"A\x1B@B", Codepage::pc437, "41 3F 40 42", {U'\x1B'}},
      {"x\x1DV\x00y"s, Codepage::mongolian, "78 3F 56 3F 79", {U'\x1D', U'\0'}},
      {"a\nb\r\tc\x7F", Codepage::pc850, "61 3F 62 3F 3F 63 3F", {U'\n', U'\r', U'\t', U'\x7F'}},
      // C1 controls have no place either.
      {"\u0085", Codepage::mongolian, "3F", {U'\u0085'}},
      {"a\xFF", Codepage::mongolian, "61 3F", {U'\uFFFD'}},
      {"", Codepage::mongolian, "", {}},
  };
  for (const EncodeCase& c : cases) {
    const EncodedText out = encode_codepage(c.text, c.codepage);
    EXPECT_EQ(hex(out.bytes), c.bytes) << c.text << " in " << static_cast<int>(c.codepage);
    EXPECT_EQ(out.unsupported, c.unsupported) << c.text << " in " << static_cast<int>(c.codepage);
  }
}

TEST(EncodeCodepage, PrintableAsciiPassesThroughEveryPage) {
  std::string ascii;
  // Stops before 0x7F, since DEL is a control character and has no place in the pages.
  for (char c = 0x20; c < 0x7F; ++c) {
    ascii.push_back(c);
  }
  for (Codepage page : {Codepage::pc437, Codepage::pc850, Codepage::pc866, Codepage::mongolian}) {
    const EncodedText out = encode_codepage(ascii, page);
    EXPECT_EQ(out.bytes, ascii);
    EXPECT_TRUE(out.unsupported.empty());
  }
}

// The byte the platform's converter gives a character in a named code page, if any.
#if defined(_WIN32)
// Windows converts by code page number; every character asked about is in the BMP.
std::optional<std::uint8_t> iconv_byte(const char* page, char32_t cp) {
  // Takes the number from the name, so "CP1251" becomes 1251.
  const UINT number = static_cast<UINT>(std::stoul(std::string(page).substr(2)));
  const wchar_t in = static_cast<wchar_t>(cp);
  char out[8];
  BOOL defaulted = FALSE;
  // Best-fit matching is switched off, as it would give a similar-looking character's byte for one
  // the page lacks. The flag reports when the default character was put in instead.
  const int n = WideCharToMultiByte(number, WC_NO_BEST_FIT_CHARS, &in, 1, out, sizeof out, nullptr,
                                    &defaulted);
  if (n != 1 || defaulted) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(out[0]);
}
#else
std::optional<std::uint8_t> iconv_byte(const char* page, char32_t cp) {
  // Opened anew for each character and closed before the result is judged, so every return path
  // after it leaves nothing open.
  iconv_t cd = iconv_open(page, "UTF-8");
  // An unknown page name gives the same empty answer as a character without a place.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return std::nullopt;
  }
  std::string in;
  utf8::append(in, cp);
  char out[8];
  char* inp = in.data();
  std::size_t inleft = in.size();
  char* outp = out;
  std::size_t outleft = sizeof out;
  const std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
  iconv_close(cd);
  // A nonzero result is either an error or a count of inexact conversions, so only an exact
  // conversion to a single byte counts.
  if (r != 0 || outp - out != 1) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(out[0]);
}
#endif

// Every byte of the maps agrees with the standard tables of the four code pages, except the
// four places of the Mongolian page; and each page holds exactly its listed characters.
TEST(CodepageByte, AgreesWithStandardTables) {
  // beyond_ascii is the number of characters the page must map outside ASCII, so an extra or a
  // missing entry shows even where the bytes agree.
  struct Page {
    Codepage codepage;
    const char* name;
    int beyond_ascii;
  };
  const Page pages[] = {{Codepage::pc437, "CP437", 2},
                        {Codepage::pc850, "CP850", 3},
                        {Codepage::pc866, "CP866", 64 + 5},
                        {Codepage::mongolian, "CP1251", 64 + 12}};
  // Shows that the converter works and knows this page; without it every comparison below would
  // fail for a reason outside the maps.
  ASSERT_TRUE(iconv_byte("CP1251", U'\u0416'));
  for (const Page& page : pages) {
    int mapped = 0;
    for (char32_t cp = 0x80; cp < 0x3000; ++cp) {
      const auto byte = codepage_byte(page.codepage, cp);
      if (!byte) {
        continue;
      }
      // Counted before the Mongolian letters are skipped, so they are part of that page's 64 + 12
      // = 76.
      ++mapped;
      const bool mongolian_letter =
          cp == U'\u04E8' || cp == U'\u04E9' || cp == U'\u04AE' || cp == U'\u04AF';
      // The standard table has no place for these four letters, so they are compared separately
      // after the loop.
      if (page.codepage == Codepage::mongolian && mongolian_letter) {
        continue;
      }
      // Both sides are optional, so a character that the page maps but the converter does not is a
      // mismatch too.
      EXPECT_EQ(iconv_byte(page.name, cp), byte)
          << page.name << " U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
    EXPECT_EQ(mapped, page.beyond_ascii) << page.name;
  }
  // Ө ө Ү ү stand where Windows-1251 has Є є Ї ї.
  EXPECT_EQ(codepage_byte(Codepage::mongolian, U'\u04E8'), iconv_byte("CP1251", U'\u0404'));
  EXPECT_EQ(codepage_byte(Codepage::mongolian, U'\u04E9'), iconv_byte("CP1251", U'\u0454'));
  // Both sides are AF, the byte that begins "Үүр" in the golden table.
  EXPECT_EQ(codepage_byte(Codepage::mongolian, U'\u04AE'), iconv_byte("CP1251", U'\u0407'));
  EXPECT_EQ(codepage_byte(Codepage::mongolian, U'\u04AF'), iconv_byte("CP1251", U'\u0457'));
}

TEST(CodepageByte, ControlCharactersAreUnmappableEverywhere) {
  for (Codepage page : {Codepage::pc437, Codepage::pc850, Codepage::pc866, Codepage::mongolian}) {
    for (char32_t cp = 0; cp < 0x20; ++cp) {
      EXPECT_FALSE(codepage_byte(page, cp)) << static_cast<int>(cp);
    }
    EXPECT_FALSE(codepage_byte(page, 0x7F));
    // Space and tilde are the first and last printable characters, right beside the two refused
    // ranges.
    EXPECT_EQ(codepage_byte(page, U' '), 0x20);
    EXPECT_EQ(codepage_byte(page, U'~'), 0x7E);
  }
}

TEST(CodepageText, BuildersGoldenBytes) {
  CodepageText text{.bytes = {}, .width = 48, .codepage = Codepage::mongolian};
  // Empty text adds nothing at all, not even a command.
  text.push_text("");
  EXPECT_EQ(text.bytes, "");
  text.push_text("Ёлка");
  EXPECT_EQ(hex(text.bytes), "A8 EB EA E0");

  CodepageText bold{.bytes = {}, .width = 32, .codepage = Codepage::pc866};
  // Bold is switched on before the text and off again before the line feed, so it cannot run on
  // into the next line.
  bold.push_bold_line("Hi ё");
  EXPECT_EQ(hex(bold.bytes), "1B 45 01 48 69 20 F1 1B 45 00 0A");
  bold.bytes.clear();
  // An empty line keeps the switches and the feed, so it still takes up a line on paper.
  bold.push_bold_line("");
  EXPECT_EQ(hex(bold.bytes), "1B 45 01 1B 45 00 0A");

  CodepageText wide{.bytes = "\x1B\x40", .width = 48, .codepage = Codepage::pc437};
  // The rule switches to the smaller font, which fits a third more characters: 48 columns give 48
  // * 4 / 3 = 64 dashes. The bytes already in the buffer stay in front.
  wide.push_rule(U'-');
  EXPECT_EQ(hex(wide.bytes), "1B 40 1B 21 01 " + repeat("2D ", 64) + "1B 21 00 0D 0A");

  CodepageText narrow{.bytes = {}, .width = 32, .codepage = Codepage::mongolian};
  // 32 * 4 / 3 is 42.67 and is rounded down to 42, so the rule does not wrap onto a second line.
  narrow.push_rule(U'-');
  EXPECT_EQ(hex(narrow.bytes), "1B 21 01 " + repeat("2D ", 42) + "1B 21 00 0D 0A");

  // A rule of a character outside ASCII goes through the code page like any text.
  CodepageText cyrillic{.bytes = {}, .width = 3, .codepage = Codepage::mongolian};
  // The dash is encoded as 97 in this page, and a width of 3 gives 3 * 4 / 3 = 4 of them.
  cyrillic.push_rule(U'—');
  EXPECT_EQ(hex(cyrillic.bytes), "1B 21 01 97 97 97 97 1B 21 00 0D 0A");
}

TEST(TextJobPrefix, SelectionNumberAndItsOverride) {
  // The prefix resets the printer first and then selects the table; in the other order the reset
  // would undo the selection. The last byte is the table number in hex, so 11 is 17 and 2E is 46.
  EXPECT_EQ(hex(text_job_prefix(codepage_selection(Codepage::pc437, {}))), "1B 40 1B 74 00");
  EXPECT_EQ(hex(text_job_prefix(codepage_selection(Codepage::pc850, {}))), "1B 40 1B 74 02");
  EXPECT_EQ(hex(text_job_prefix(codepage_selection(Codepage::pc866, {}))), "1B 40 1B 74 11");
  EXPECT_EQ(hex(text_job_prefix(codepage_selection(Codepage::mongolian, {}))), "1B 40 1B 74 2E");

  // The table number replaces only the number sent; text keeps the code page's bytes.
  CodepageText text{.bytes = text_job_prefix(codepage_selection(Codepage::mongolian, 0)),
                    .width = 48,
                    .codepage = Codepage::mongolian};
  // The number sent is 0, the same as for PC437, yet the letter is still encoded by the Mongolian
  // page as C6.
  text.push_text("Ж");
  EXPECT_EQ(hex(text.bytes), "1B 40 1B 74 00 C6");
  // 255 is the largest number that fits the single byte of the command.
  EXPECT_EQ(hex(text_job_prefix(codepage_selection(Codepage::pc437, 255))), "1B 40 1B 74 FF");
}

TEST(DensityPrefix, GoldenBytes) {
  // Leaving the density to the printer sends no command, so its own setting stays in force.
  EXPECT_EQ(density_prefix(Density::printer), "");
  // The three levels send the same commands and differ in two bytes: the fourth goes 50, 78, A0
  // and the last 00, 02, 04.
  EXPECT_EQ(hex(density_prefix(Density::normal)), "1B 37 07 50 02 1D 28 4B 02 00 31 00");
  EXPECT_EQ(hex(density_prefix(Density::dark)), "1B 37 07 78 02 1D 28 4B 02 00 31 02");
  EXPECT_EQ(hex(density_prefix(Density::darkest)), "1B 37 07 A0 02 1D 28 4B 02 00 31 04");
}

}  // namespace
}  // namespace zelmo
