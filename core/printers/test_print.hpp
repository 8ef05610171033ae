#pragma once

// The calibration prints: a station's test ticket (text or raster, as the station prints), the
// code-page test, the code-page sweep and the raster command test. Each is a whole ESC/POS job
// ending with a cut, built in memory on the caller's thread; only the raster prints need a
// font, and only they can fail (with the font search's text).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/config/options.hpp"
#include "core/config/station.hpp"

namespace zelmo {

// The code page's name as the prints show it, with " @ {n}" when the station sets its own
// table number: "CP1251-MN (Mongolian) @ 6".
std::string codepage_label(const PrinterConfig& station);

// As the station prints: raster when its `raster` is set, else the text form.
Result<std::string, std::string> render_test_ticket(const PrinterConfig& station);

// The text form in the station's code page; characters it cannot print come out as "?".
std::string render_test_ticket_text(const PrinterConfig& station);

// The Mongolian sample in each of the four code pages under its standard table number, with
// a count of what each cannot encode.
std::string render_codepage_test(PaperWidth paper);

// One numbered line per ESC t number from `first` to `last` inclusive, each showing the
// Mongolian sample; an empty range prints only the header and the cut.
std::string render_codepage_sweep(PaperWidth paper, std::uint8_t first, std::uint8_t last);

// One picture of the Mongolian sample sent twice, first as ESC * and then as GS v 0.
Result<std::string, std::string> render_raster_command_test(
    PaperWidth paper, Dpi dpi, std::optional<std::string_view> font_path = {});

}  // namespace zelmo
