#include "core/printers/test_print.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/escpos/raster.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/escpos_raster.hpp"

namespace zelmo {
namespace {

using test::hex;

constexpr std::string_view kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string spaces(std::size_t n) {
  return std::string(n, ' ');
}
std::string dashes(std::size_t n) {
  return std::string(n, '-');
}

// The parts every job shares, written out byte by byte.
const std::string kInit = "\x1b\x40";
const std::string kCentre = "\x1b\x61\x01";
const std::string kLeft = std::string("\x1b\x61\x00", 3);
const std::string kBold = "\x1b\x45\x01";
const std::string kPlain = std::string("\x1b\x45\x00", 3);
const std::string kCut = std::string("\x1d\x56\x41\x00", 4);
std::string table(int n) {
  return std::string{'\x1b', '\x74', static_cast<char>(n)};
}
// The text buffer's rule: font B, a third more characters than the line holds, font A, CR LF.
std::string rule(std::size_t chars_per_line) {
  return "\x1b\x21\x01" + dashes(chars_per_line * 4 / 3) + std::string("\x1b\x21\x00\r\n", 5);
}

// "Ө ө Ү ү / Өндөгтэй хуушуур" in CP1251-MN: Ө AA, ө BA, Ү AF, ү BF, н ED, д E4, г E3, т F2,
// э FD, й E9, х F5, у F3, ш F8, р F0.
const std::string kSampleMongolian =
    "\xaa \xba \xaf \xbf / \xaa\xed\xe4\xba\xe3\xf2\xfd\xe9 \xf5\xf3\xf3\xf8\xf3\xf3\xf0";
// In PC866 the four Mongolian letters are missing: н AD, д A4, г A3, т E2, э ED, й A9, х E5,
// у E3, ш E8, р E0.
const std::string kSample866 = "? ? ? ? / ?\xad\xa4?\xa3\xe2\xed\xa9 \xe5\xe3\xe3\xe8\xe3\xe3\xe0";
// PC437 and PC850 have no Cyrillic at all.
const std::string kSampleLatin = "? ? ? ? / ???????? ???????";
// "ӨөҮү Өндөгтэй" in CP1251-MN.
const std::string kShortSample = "\xaa\xba\xaf\xbf \xaa\xed\xe4\xba\xe3\xf2\xfd\xe9";

PrinterConfig station(std::string name, Endpoint endpoint, Codepage codepage, PaperWidth paper) {
  PrinterConfig s = test::with_printer(test::station("st-1", false, {}, false, std::move(name)),
                                       std::move(endpoint));
  s.codepage = codepage;
  s.paper_width = paper;
  return s;
}

TEST(TestTicketText, GoldenBytesOnBothPapers) {
  // 58 mm in PC866: the station name's Ө has no byte there and prints as "?".
  const PrinterConfig narrow =
      station("Шарах Ө", SocketEndpoint{"127.0.0.1", 9100}, Codepage::pc866, PaperWidth::mm58);
  const std::string narrow_expected =
      kInit + table(17) + kCentre + kBold + "Zelmo test print" + kPlain + "\n" + kLeft + rule(32) +
      "Station" + spaces(18) + "\x98\xa0\xe0\xa0\xe5 ?" + "\n" + "Target" + spaces(12) +
      "127.0.0.1:9100" + "\n" + "Codepage" + spaces(9) + "PC866 (Russian)" + "\n" + "Paper" +
      spaces(23) + "58mm" + "\n" + rule(32) + kSample866 + "\n\n\n\n" + kCut;
  EXPECT_EQ(hex(render_test_ticket_text(narrow)), hex(narrow_expected));

  // 80 mm in CP1251-MN with the station's own table number 6.
  PrinterConfig wide =
      station("Гал тогоо", SpoolerEndpoint{"Kitchen EPSON"}, Codepage::mongolian, PaperWidth::mm80);
  wide.codepage_table = 6;
  const std::string wide_expected =
      kInit + table(6) + kCentre + kBold + "Zelmo test print" + kPlain + "\n" + kLeft + rule(48) +
      "Station" + spaces(32) + "\xc3\xe0\xeb \xf2\xee\xe3\xee\xee" + "\n" + "Target" + spaces(29) +
      "Kitchen EPSON" + "\n" + "Codepage" + spaces(15) + "CP1251-MN (Mongolian) @ 6" + "\n" +
      "Paper" + spaces(39) + "80mm" + "\n" + rule(48) + kSampleMongolian + "\n\n\n\n" + kCut;
  EXPECT_EQ(hex(render_test_ticket_text(wide)), hex(wide_expected));

  // A text station's test ticket is the text form.
  for (const PrinterConfig& s : {narrow, wide}) {
    auto ticket = render_test_ticket(s);
    ASSERT_TRUE(ticket.has_value()) << ticket.error();
    EXPECT_EQ(*ticket, render_test_ticket_text(s));
  }
}

TEST(TestTicketRaster, OnePictureWithTheStationsCommand) {
  for (RasterCommand command : {RasterCommand::gs_v0, RasterCommand::esc_star}) {
    PrinterConfig s = station("Шарах", BuiltinEndpoint{}, Codepage::mongolian, PaperWidth::mm58);
    s.raster = true;
    s.dpi = Dpi::dpi180;
    s.raster_command = command;
    auto ticket = render_test_ticket(s);
    ASSERT_TRUE(ticket.has_value()) << ticket.error();
    const std::string head = kInit + kLeft;
    const std::string tail = "\n\n\n" + kCut;
    ASSERT_TRUE(ticket->starts_with(head));
    ASSERT_TRUE(ticket->ends_with(tail));
    const std::string_view picture =
        std::string_view(*ticket).substr(head.size(), ticket->size() - head.size() - tail.size());
    // 6 blank rows, the title, a rule of 13 rows, four rows, a rule, two samples, 24 blank
    // rows; a line of 24 px text is 30 rows.
    const std::size_t rows = 6 + 30 + 13 + 4 * 30 + 13 + 30 + 30 + 24;
    auto image = command == RasterCommand::gs_v0 ? test::decode_gs_v0(picture, 344)
                                                 : test::decode_esc_star(picture, 344, rows);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->rows.size(), rows);
    // Ink on the title line, none in the blank top and bottom.
    EXPECT_NE(image->rows[6 + 15].find('#'), std::string::npos);
    for (std::size_t r : {std::size_t{0}, std::size_t{5}, rows - 1, rows - 24}) {
      EXPECT_EQ(image->rows[r].find('#'), std::string::npos) << r;
    }
  }
}

TEST(CodepageTest, GoldenBytesWithTheUnsupportedCounts) {
  std::string expected = kInit + kCentre + kBold + "Zelmo codepage test\n" + kPlain + kLeft +
                         dashes(32) + "\n" + "Find the line that reads correctly,\n" +
                         "then set that codepage for this printer.\n\n";
  expected +=
      kBold + "CP1251-MN (Mongolian)" + kPlain + "\n" + table(46) + kSampleMongolian + "\n" + "\n";
  expected += kBold + "PC866 (Russian)" + kPlain + "\n" + table(17) + kSample866 + "\n" + table(0) +
              "  (cannot encode 4 character(s))\n" + "\n";
  expected += kBold + "PC437 (US)" + kPlain + "\n" + table(0) + kSampleLatin + "\n" + table(0) +
              "  (cannot encode 14 character(s))\n" + "\n";
  expected += kBold + "PC850 (Western)" + kPlain + "\n" + table(2) + kSampleLatin + "\n" +
              table(0) + "  (cannot encode 14 character(s))\n" + "\n";
  expected += table(0) + dashes(32) + "\n" + "\n\n\n" + kCut;
  EXPECT_EQ(hex(render_codepage_test(PaperWidth::mm58)), hex(expected));

  // 80 mm paper only lengthens the dash lines.
  std::string wide = expected;
  for (std::size_t at = wide.find(dashes(32)); at != std::string::npos;
       at = wide.find(dashes(32), at + 48)) {
    wide.replace(at, 32, dashes(48));
  }
  EXPECT_EQ(hex(render_codepage_test(PaperWidth::mm80)), hex(wide));
}

std::string sweep_head(std::size_t dash_count) {
  return kInit + kCentre + kBold + "CHARACTER TABLE SWEEP\n" + kPlain + kLeft + dashes(dash_count) +
         "\n" + "Find the line reading:\n" + "  O-o-U-u Ondogtei (in Cyrillic)\n" +
         "then set that number as the codepage.\n" + dashes(dash_count) + "\n";
}

std::string sweep_tail(std::size_t dash_count) {
  return table(0) + dashes(dash_count) + "\n\n\n" + kCut;
}

std::string sweep_line(int n, std::string_view number) {
  return table(0) + std::string(number) + table(n) + kShortSample + "\n";
}

TEST(CodepageSweep, GoldenBytesAndRanges) {
  const std::string short_sweep = sweep_head(32) + sweep_line(0, "  0  ") + sweep_line(1, "  1  ") +
                                  sweep_line(2, "  2  ") + sweep_tail(32);
  EXPECT_EQ(hex(render_codepage_sweep(PaperWidth::mm58, 0, 2)), hex(short_sweep));

  // The command's range: 56 lines, numbers in three columns.
  const std::string full = render_codepage_sweep(PaperWidth::mm80, 0, 55);
  std::string lines;
  for (int n = 0; n <= 55; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%3d  ", n);
    lines += sweep_line(n, number);
  }
  EXPECT_EQ(hex(full), hex(sweep_head(48) + lines + sweep_tail(48)));
  EXPECT_NE(full.find(sweep_line(55, " 55  ")), std::string::npos);

  // A range ending at 255 ends there; a reversed range has no lines.
  std::string top;
  for (int n = 250; n <= 255; ++n) {
    top += sweep_line(n, std::to_string(n) + "  ");
  }
  EXPECT_EQ(hex(render_codepage_sweep(PaperWidth::mm58, 250, 255)),
            hex(sweep_head(32) + top + sweep_tail(32)));
  EXPECT_EQ(hex(render_codepage_sweep(PaperWidth::mm58, 255, 255)),
            hex(sweep_head(32) + sweep_line(255, "255  ") + sweep_tail(32)));
  EXPECT_EQ(hex(render_codepage_sweep(PaperWidth::mm58, 3, 2)),
            hex(sweep_head(32) + sweep_tail(32)));
}

TEST(RasterCommandTest, TheSamePictureInBothCommandsEscStarFirst) {
  for (PaperWidth paper : {PaperWidth::mm58, PaperWidth::mm80}) {
    const unsigned width = paper == PaperWidth::mm58 ? 384 : 576;
    const std::size_t n = paper == PaperWidth::mm58 ? 32 : 48;
    auto job = render_raster_command_test(paper, Dpi::dpi203, kDejaVu);
    ASSERT_TRUE(job.has_value()) << job.error();
    const std::string head = kInit + kCentre + kBold + "RASTER COMMAND TEST\n" + kPlain + kLeft +
                             dashes(n) + "\n" + "Set the command whose block\n" +
                             "prints as clean Mongolian text.\n" + dashes(n) + "\n" + "ESC *:\n";
    const std::string middle = "\n" + dashes(n) + "\n" + "GS v 0:\n";
    const std::string tail = "\n" + dashes(n) + "\n\n\n" + kCut;
    const std::string_view bytes = *job;
    ASSERT_TRUE(bytes.starts_with(head)) << hex(bytes.substr(0, head.size()));
    ASSERT_TRUE(bytes.ends_with(tail));
    const std::size_t split = bytes.find(middle, head.size());
    ASSERT_NE(split, std::string_view::npos);
    const std::string_view star = bytes.substr(head.size(), split - head.size());
    const std::string_view gs =
        bytes.substr(split + middle.size(), bytes.size() - tail.size() - split - middle.size());
    // 4 blank rows, one line of 24 px text (30 rows), 4 blank rows.
    auto from_gs = test::decode_gs_v0(gs, width);
    ASSERT_TRUE(from_gs.has_value()) << from_gs.error();
    ASSERT_EQ(from_gs->rows.size(), 38u);
    auto from_star = test::decode_esc_star(star, width, 38);
    ASSERT_TRUE(from_star.has_value()) << from_star.error();
    EXPECT_EQ(*from_star, *from_gs);

    RasterCanvas expected(width);
    expected.add_blank_rows(4);
    RasterFont(*load_raster_font(kDejaVu), {}, 24.0f)
        .draw_text(expected, "Ө ө Ү ү / Өндөгтэй хуушуур", 8, 4, false);
    expected.add_blank_rows(4);
    EXPECT_EQ(*from_gs, test::image_of(expected));
  }
  EXPECT_EQ(
      render_raster_command_test(PaperWidth::mm58, Dpi::dpi180, "/nonexistent/zelmo.ttf").error(),
      "no usable font for raster printing. Tried: /nonexistent/zelmo.ttf (not found)");
}

TEST(CodepageLabel, NamesWithAndWithoutTheStationsTable) {
  struct Case {
    Codepage codepage;
    std::optional<std::uint8_t> table;
    std::string label;
  } cases[] = {
      {Codepage::pc437, {}, "PC437 (US)"},
      {Codepage::pc850, {}, "PC850 (Western)"},
      {Codepage::pc866, {}, "PC866 (Russian)"},
      {Codepage::mongolian, {}, "CP1251-MN (Mongolian)"},
      {Codepage::mongolian, 6, "CP1251-MN (Mongolian) @ 6"},
      {Codepage::pc437, 0, "PC437 (US) @ 0"},
      {Codepage::pc866, 255, "PC866 (Russian) @ 255"},
  };
  for (const Case& c : cases) {
    PrinterConfig s;
    s.codepage = c.codepage;
    s.codepage_table = c.table;
    EXPECT_EQ(codepage_label(s), c.label);
  }
}

}  // namespace
}  // namespace zelmo
