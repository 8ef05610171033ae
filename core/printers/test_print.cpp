/*
 * Builds the calibration jobs as strings of printer commands and encoded text. The text test
 * ticket goes through CodepageText, which encodes for the station's code page, while the code page
 * test and the sweep write their own table selections around ready-encoded bytes. The raster jobs
 * draw on a RasterCanvas first and let raster_to_escpos turn the finished page into one picture.
 * Both forms of the test ticket take their rows from ticket_rows, so they show the same settings.
 */
#include "core/printers/test_print.hpp"

#include <array>
#include <cstdio>

#include "core/escpos/codepage.hpp"
#include "core/escpos/raster.hpp"
#include "core/printers/ticket_text.hpp"
#include "core/text.hpp"

namespace zelmo {

namespace {

constexpr std::string_view kMongolianSample = "Ө ө Ү ү / Өндөгтэй хуушуур";
constexpr std::string_view kShortSample = "ӨөҮү Өндөгтэй";
constexpr std::string_view kCjkSample = "加利福尼亚 / 東京 / 한국어";
// The lengths are spelled out because some of these commands end in a zero byte. Built from the
// bare literal, kLeft would stop after two bytes and the printer would take the next byte of the
// job as its argument.
constexpr std::string_view kInit("\x1b\x40", 2);
constexpr std::string_view kCentre("\x1b\x61\x01", 3);
constexpr std::string_view kLeft("\x1b\x61\x00", 3);
constexpr std::string_view kBoldOn("\x1b\x45\x01", 3);
constexpr std::string_view kBoldOff("\x1b\x45\x00", 3);
constexpr std::string_view kCut("\x1d\x56\x41\x00", 4);
constexpr float kTestPx = 24.0f;
constexpr unsigned kMargin = 8;

std::string_view codepage_name(Codepage codepage) {
  switch (codepage) {
    case Codepage::pc437:
      return "PC437 (US)";
    case Codepage::pc850:
      return "PC850 (Western)";
    case Codepage::pc866:
      return "PC866 (Russian)";
    case Codepage::mongolian:
      return "CP1251-MN (Mongolian)";
  }
  // Reached only by a value that is none of the enumerators, such as a bad cast; the label is then
  // empty.
  return "";
}

// Three bytes, ESC t n. The list constructor keeps n = 0 as a real byte, and the cast keeps the
// bit pattern of numbers above 127, so 255 goes out as 0xFF.
std::string select_table(std::uint8_t n) {
  return std::string{'\x1b', '\x74', static_cast<char>(n)};
}

std::string dash_line(PaperWidth paper) {
  return std::string(static_cast<std::size_t>(chars_per_line(paper)), '-');
}

std::string_view paper_label(PaperWidth paper) {
  return paper == PaperWidth::mm58 ? "58mm" : "80mm";
}

// Works from the printable width, not the paper's width, so the picture stays inside what the head
// can reach.
unsigned page_width(PaperWidth paper, Dpi dpi) {
  return raster_page_width(static_cast<unsigned>(printable_width_mm(paper)),
                           static_cast<unsigned>(dots_per_inch(dpi)));
}

// The ticket's four rows as label and value.
struct Row {
  // The label views a literal; the value owns its text, as some values are built on the spot.
  std::string_view label;
  std::string value;
};
std::array<Row, 4> ticket_rows(const PrinterConfig& station) {
  return {{{"Station", station.collection_name},
           {"Target", describe_endpoint(station.endpoint)},
           {"Codepage", codepage_label(station)},
           {"Paper", std::string(paper_label(station.paper_width))}}};
}

// A bold centred title line, then back to plain and left.
void title(std::string& out, std::string_view text) {
  out += kCentre;
  out += kBoldOn;
  out += text;
  // The line is ended before the alignment changes back, because ESC a takes effect only at the
  // start of a line.
  out += '\n';
  out += kBoldOff;
  out += kLeft;
}

// Each draw passes the current canvas.rows() as its top, so the order of the calls is the order on
// paper. A missing font is returned as an error here, with no fall back to text, so that the test
// shows the problem.
Result<std::string, std::string> render_test_ticket_raster(const PrinterConfig& station) {
  auto face = load_raster_font();
  if (!face) {
    return fail(std::move(face.error()));
  }
  // The fallback faces are for the CJK sample, whose characters the main face may lack.
  const RasterFont font(*face, fallback_fonts(), kTestPx);
  RasterCanvas canvas(page_width(station.paper_width, station.dpi));
  canvas.add_blank_rows(6);
  font.draw_text(canvas, "Zelmo test print", kMargin, canvas.rows(), true);
  canvas.dotted_rule(6, 6);
  for (const Row& row : ticket_rows(station)) {
    font.draw_text(canvas, std::string(row.label) + ": " + row.value, kMargin, canvas.rows(),
                   false);
  }
  canvas.dotted_rule(6, 6);
  font.draw_text(canvas, kMongolianSample, kMargin, canvas.rows(), false);
  font.draw_text(canvas, kCjkSample, kMargin, canvas.rows(), false);
  canvas.add_blank_rows(24);
  auto picture = raster_to_escpos(canvas, station.raster_command);
  if (!picture) {
    return fail(std::move(picture.error()));
  }
  std::string out;
  // One bit per dot plus some room for the commands: a page of 576 by 300 dots reserves 21,600 +
  // 64 bytes. It is only a starting size.
  out.reserve(canvas.width() * canvas.rows() / 8 + 64);
  out += kInit;
  out += kLeft;
  out += *picture;
  out += "\n\n\n";
  out += kCut;
  return out;
}

}  // namespace

std::string codepage_label(const PrinterConfig& station) {
  std::string label(codepage_name(station.codepage));
  // Tests whether a table is set, not its value, so table 0 is shown too, as " @ 0".
  if (station.codepage_table) {
    label += " @ " + std::to_string(*station.codepage_table);
  }
  return label;
}

// Commands and line breaks are appended to text.bytes directly, while words go through the push
// calls to be encoded. The CJK sample is left out, as none of the four code pages holds its
// characters.
std::string render_test_ticket_text(const PrinterConfig& station) {
  const auto width = static_cast<std::size_t>(chars_per_line(station.paper_width));
  CodepageText text{text_job_prefix(codepage_selection(station.codepage, station.codepage_table)),
                    width, station.codepage};
  text.bytes += kCentre;
  text.push_bold_line("Zelmo test print");
  text.bytes += kLeft;
  text.push_rule(U'-');
  for (const Row& row : ticket_rows(station)) {
    text.push_text(fit_row(row.label, row.value, width));
    text.bytes += '\n';
  }
  text.push_rule(U'-');
  text.push_text(kMongolianSample);
  text.bytes += "\n\n\n\n";
  text.bytes += kCut;
  // A member is not moved by a plain return, so without the move the whole job would be copied.
  return std::move(text.bytes);
}

Result<std::string, std::string> render_test_ticket(const PrinterConfig& station) {
  if (!station.raster) {
    return render_test_ticket_text(station);
  }
  return render_test_ticket_raster(station);
}

// Each block encodes the sample for one code page and selects that page's standard table, so the
// line reads correctly only where the printer's numbering agrees.
std::string render_codepage_test(PaperWidth paper) {
  std::string out(kInit);
  title(out, "Zelmo codepage test");
  out += dash_line(paper) + "\n";
  out += "Find the line that reads correctly,\n";
  out += "then set that codepage for this printer.\n\n";
  for (Codepage codepage :
       {Codepage::mongolian, Codepage::pc866, Codepage::pc437, Codepage::pc850}) {
    out += kBoldOn;
    out += codepage_name(codepage);
    out += kBoldOff;
    out += '\n';
    // Selected right before the sample, since the same bytes stand for other characters under
    // another table. The name above is ASCII and reads the same under any of these tables.
    out += select_table(codepage_table_number(codepage));
    const EncodedText sample = encode_codepage(kMongolianSample, codepage);
    out += sample.bytes;
    out += '\n';
    if (!sample.unsupported.empty()) {
      out += select_table(0);
      out += "  (cannot encode " + std::to_string(sample.unsupported.size()) + " character(s))\n";
    }
    out += '\n';
  }
  // Leaves the printer on table 0 instead of the last one tested.
  out += select_table(0);
  out += dash_line(paper);
  out += "\n\n\n\n";
  out += kCut;
  return out;
}

std::string render_codepage_sweep(PaperWidth paper, std::uint8_t first, std::uint8_t last) {
  // Encoded once: every line sends the same bytes and only the selected table differs, so the line
  // that reads correctly gives the number to set.
  const std::string sample = encode_codepage(kShortSample, Codepage::mongolian).bytes;
  std::string out(kInit);
  title(out, "CHARACTER TABLE SWEEP");
  out += dash_line(paper) + "\n";
  out += "Find the line reading:\n";
  // Spelled in Latin letters because the table that prints Cyrillic is not known yet.
  out += "  O-o-U-u Ondogtei (in Cyrillic)\n";
  out += "then set that number as the codepage.\n";
  out += dash_line(paper) + "\n";
  // A wider counter, so a range ending at 255 ends.
  for (unsigned n = first; n <= last; ++n) {
    // Large enough for the longest text: 255 gives three digits, two spaces and the terminator,
    // six bytes.
    char number[8];
    std::snprintf(number, sizeof number, "%3u  ", n);
    // The number is printed under table 0, so it stays readable whatever table the line before
    // selected.
    out += select_table(0);
    out += number;
    out += select_table(static_cast<std::uint8_t>(n));
    out += sample;
    out += '\n';
  }
  out += select_table(0);
  out += dash_line(paper);
  out += "\n\n\n";
  out += kCut;
  return out;
}

Result<std::string, std::string> render_raster_command_test(
    PaperWidth paper, Dpi dpi, std::optional<std::string_view> font_path) {
  auto face = load_raster_font(font_path);
  if (!face) {
    return fail(std::move(face.error()));
  }
  // No fallback faces: only the Mongolian sample is drawn with this font.
  const RasterFont font(*face, {}, kTestPx);
  RasterCanvas canvas(page_width(paper, dpi));
  canvas.add_blank_rows(4);
  font.draw_text(canvas, kMongolianSample, kMargin, canvas.rows(), false);
  canvas.add_blank_rows(4);

  const std::string dashes = dash_line(paper);
  std::string out;
  out.reserve(4096);
  out += kInit;
  title(out, "RASTER COMMAND TEST");
  out += dashes + "\n";
  out += "Set the command whose block\nprints as clean Mongolian text.\n";
  for (const auto& [command, name] :
       {std::pair{RasterCommand::esc_star, "ESC *"}, std::pair{RasterCommand::gs_v0, "GS v 0"}}) {
    // Both commands get the same canvas, so a difference on paper comes from the command alone. If
    // either conversion fails, the whole job is given up.
    auto picture = raster_to_escpos(canvas, command);
    if (!picture) {
      return fail(std::move(picture.error()));
    }
    out += dashes + "\n";
    out += std::string(name) + ":\n";
    out += *picture;
    out += '\n';
  }
  out += dashes;
  out += "\n\n\n";
  out += kCut;
  return out;
}

}  // namespace zelmo
