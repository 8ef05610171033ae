#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/config/endpoint.hpp"
#include "core/config/options.hpp"

namespace zelmo {

// One print station: a printer, what it prints and how. Fields stand in the order of their JSON
// keys, which is the order they are written in and the order of the array form.
struct PrinterConfig {
  std::string id;
  Endpoint endpoint;
  std::string channel_id;  // "*" takes every channel
  std::string channel_name;
  std::vector<std::string> collection_ids;  // menu categories printed here; empty prints none
  std::string collection_name;              // the station's display name
  bool multiple = false;                    // one ticket per unit of an item
  PrinterType type = PrinterType::receipt;
  bool with_price = false;
  bool with_sound = false;
  bool active = false;
  bool receives_receipts = false;
  FontSize font_size = FontSize::normal;
  ReceiptLabelLanguage language = ReceiptLabelLanguage::mongolian;
  PaperWidth paper_width = PaperWidth::mm80;
  Dpi dpi = Dpi::dpi203;
  Codepage codepage = Codepage::mongolian;
  std::optional<std::uint8_t> codepage_table;  // replaces the code page's ESC t number
  bool raster = false;                         // draw text as images
  RasterCommand raster_command = RasterCommand::gs_v0;
  Density density = Density::printer;
  TicketGap ticket_gap = TicketGap::normal;
  bool mark_additions = false;

  bool operator==(const PrinterConfig&) const = default;
};

}  // namespace zelmo
