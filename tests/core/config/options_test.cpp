/*
 * Pins the numbers and bytes that the printer options stand for: columns, widths, resolutions,
 * codepage numbers, density prefixes and which types print labels. The expectations are plain
 * calls that share no state, so the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/config/options.hpp"

namespace zelmo {
namespace {

TEST(PrinterOptions, CharactersPerLine) {
  EXPECT_EQ(chars_per_line(PaperWidth::mm58), 32);
  EXPECT_EQ(chars_per_line(PaperWidth::mm80), 48);
  EXPECT_EQ(text_ticket_chars_per_line(PaperWidth::mm58, FontSize::normal), 32);
  EXPECT_EQ(text_ticket_chars_per_line(PaperWidth::mm80, FontSize::normal), 48);
  // Large text halves the line: 32 characters become 16 and 48 become 24.
  EXPECT_EQ(text_ticket_chars_per_line(PaperWidth::mm58, FontSize::large), 16);
  EXPECT_EQ(text_ticket_chars_per_line(PaperWidth::mm80, FontSize::large), 24);
  EXPECT_EQ(printable_width_mm(PaperWidth::mm58), 48);
  EXPECT_EQ(printable_width_mm(PaperWidth::mm80), 72);
  EXPECT_EQ(dots_per_inch(Dpi::dpi180), 180);
  EXPECT_EQ(dots_per_inch(Dpi::dpi203), 203);
}

TEST(PrinterOptions, CodepageSelectionNumber) {
  EXPECT_EQ(codepage_selection(Codepage::pc437, std::nullopt), 0);
  EXPECT_EQ(codepage_selection(Codepage::pc850, std::nullopt), 2);
  EXPECT_EQ(codepage_selection(Codepage::pc866, std::nullopt), 17);
  EXPECT_EQ(codepage_selection(Codepage::mongolian, std::nullopt), 46);
  // A station's own table number wins, 0 included.
  EXPECT_EQ(codepage_selection(Codepage::mongolian, std::uint8_t{0}), 0);
  EXPECT_EQ(codepage_selection(Codepage::pc437, std::uint8_t{255}), 255);
}

TEST(PrinterOptions, DensityPrefixBytes) {
  EXPECT_TRUE(density_prefix(Density::printer).empty());
  const auto bytes = [](Density d) { return std::string(density_prefix(d)); };
  // The length 12 is needed because the bytes contain zeros: without it the string would end after
  // nine bytes, at the first \x00. The three levels differ in the fourth and the last byte.
  EXPECT_EQ(bytes(Density::normal),
            std::string("\x1B\x37\x07\x50\x02\x1D\x28\x4B\x02\x00\x31\x00", 12));
  EXPECT_EQ(bytes(Density::dark),
            std::string("\x1B\x37\x07\x78\x02\x1D\x28\x4B\x02\x00\x31\x02", 12));
  EXPECT_EQ(bytes(Density::darkest),
            std::string("\x1B\x37\x07\xA0\x02\x1D\x28\x4B\x02\x00\x31\x04", 12));
}

TEST(PrinterOptions, LabelTypes) {
  EXPECT_FALSE(prints_labels(PrinterType::receipt));
  EXPECT_TRUE(prints_labels(PrinterType::label));
  EXPECT_FALSE(prints_labels(PrinterType::normal));
  EXPECT_TRUE(prints_labels(PrinterType::label_with_code));
}

}  // namespace
}  // namespace zelmo
