#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"
#include "core/json/json.hpp"

namespace zelmo {

// The printer options a station carries. Members are declared in the order of their JSON names
// (below); that order is the one error messages list them in.

// What a station prints: kitchen tickets (receipt, normal) or labels.
enum class PrinterType : std::uint8_t { receipt, label, normal, label_with_code };

enum class FontSize : std::uint8_t { normal, large };

// Language of the fixed captions of tickets and labels.
enum class ReceiptLabelLanguage : std::uint8_t { mongolian, english };

// Paper roll width in millimetres.
enum class PaperWidth : std::uint8_t { mm58, mm80 };

// Printer resolution in dots per inch.
enum class Dpi : std::uint8_t { dpi180, dpi203 };

// The printer character table text tickets are encoded in.
enum class Codepage : std::uint8_t { pc437, pc850, pc866, mongolian };

// The printer command that carries pictures: GS v 0, or ESC * 33 in bands of 24 dot rows.
enum class RasterCommand : std::uint8_t { gs_v0, esc_star };

// How dark image tickets print; `printer` leaves the printer's own setting alone.
enum class Density : std::uint8_t { printer, normal, dark, darkest };

// Paper fed after a ticket before the cut.
enum class TicketGap : std::uint8_t { normal, short_ };

// --- What the options select when printing ------------------------------------------------

// True for the two label layouts, which always print as text.
constexpr bool prints_labels(PrinterType type) {
  return type == PrinterType::label || type == PrinterType::label_with_code;
}

// Characters a line of the printer's normal font holds on this paper: 32 or 48.
constexpr int chars_per_line(PaperWidth width) {
  return width == PaperWidth::mm58 ? 32 : 48;
}

// Line width of a text kitchen ticket: large type is printed double width, so half as many.
constexpr int text_ticket_chars_per_line(PaperWidth width, FontSize size) {
  const int chars = chars_per_line(width);
  return size == FontSize::large ? chars / 2 : chars;
}

// The printable width of the paper in millimetres, from which raster widths are computed.
constexpr int printable_width_mm(PaperWidth width) {
  return width == PaperWidth::mm58 ? 48 : 72;
}

constexpr int dots_per_inch(Dpi dpi) {
  return dpi == Dpi::dpi180 ? 180 : 203;
}

// The n of ESC t n that selects the code page on the printer.
constexpr std::uint8_t codepage_table_number(Codepage codepage) {
  switch (codepage) {
    case Codepage::pc437:
      return 0;
    case Codepage::pc850:
      return 2;
    case Codepage::pc866:
      return 17;
    case Codepage::mongolian:
      return 46;
  }
  return 0;
}

// The number a station sends with ESC t: its own table number when set, which replaces only the
// number (text is still encoded with the code page's map), else the code page's.
constexpr std::uint8_t codepage_selection(Codepage codepage,
                                          std::optional<std::uint8_t> table_override) {
  return table_override ? *table_override : codepage_table_number(codepage);
}

// The bytes image tickets send right after ESC @ to set the darkness: ESC 7 (heating dots 7,
// heating time, interval 2) then GS ( K function 49 with the print density. Empty for `printer`.
std::string_view density_prefix(Density density);

// The command arguments that carry one option on its own: the paper width of the test prints
// and the resolution of the raster command test.
Result<PaperWidth, json::Error> read_paper_width_arg(const json::CommandArgs& args,
                                                     std::string_view key = "paperWidth");
Result<Dpi, json::Error> read_dpi_arg(const json::CommandArgs& args, std::string_view key = "dpi");

}  // namespace zelmo

// JSON names, exact and case-sensitive; PaperWidth and Dpi are strings of digits, never numbers.
namespace zelmo::json {

template <>
struct Enum<PrinterType> {
  static constexpr std::array members{
      std::pair{PrinterType::receipt, std::string_view("receipt")},
      std::pair{PrinterType::label, std::string_view("label")},
      std::pair{PrinterType::normal, std::string_view("normal")},
      std::pair{PrinterType::label_with_code, std::string_view("labelWithCode")},
  };
};

template <>
struct Enum<FontSize> {
  static constexpr std::array members{
      std::pair{FontSize::normal, std::string_view("normal")},
      std::pair{FontSize::large, std::string_view("large")},
  };
};

template <>
struct Enum<ReceiptLabelLanguage> {
  static constexpr std::array members{
      std::pair{ReceiptLabelLanguage::mongolian, std::string_view("mongolian")},
      std::pair{ReceiptLabelLanguage::english, std::string_view("english")},
  };
};

template <>
struct Enum<PaperWidth> {
  static constexpr std::array members{
      std::pair{PaperWidth::mm58, std::string_view("58")},
      std::pair{PaperWidth::mm80, std::string_view("80")},
  };
};

template <>
struct Enum<Dpi> {
  static constexpr std::array members{
      std::pair{Dpi::dpi180, std::string_view("180")},
      std::pair{Dpi::dpi203, std::string_view("203")},
  };
};

template <>
struct Enum<Codepage> {
  static constexpr std::array members{
      std::pair{Codepage::pc437, std::string_view("pc437")},
      std::pair{Codepage::pc850, std::string_view("pc850")},
      std::pair{Codepage::pc866, std::string_view("pc866")},
      std::pair{Codepage::mongolian, std::string_view("mongolian")},
  };
};

template <>
struct Enum<RasterCommand> {
  static constexpr std::array members{
      std::pair{RasterCommand::gs_v0, std::string_view("gsV0")},
      std::pair{RasterCommand::esc_star, std::string_view("escStar")},
  };
};

template <>
struct Enum<Density> {
  static constexpr std::array members{
      std::pair{Density::printer, std::string_view("printer")},
      std::pair{Density::normal, std::string_view("normal")},
      std::pair{Density::dark, std::string_view("dark")},
      std::pair{Density::darkest, std::string_view("darkest")},
  };
};

template <>
struct Enum<TicketGap> {
  static constexpr std::array members{
      std::pair{TicketGap::normal, std::string_view("normal")},
      std::pair{TicketGap::short_, std::string_view("short")},
  };
};

}  // namespace zelmo::json
