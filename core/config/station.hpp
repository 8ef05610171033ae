#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/config/endpoint.hpp"
#include "core/config/options.hpp"
#include "core/json/json.hpp"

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

// A station from an already parsed value (command arguments, the settings the pages send): an
// object by key or an array in field order. JSON text goes through json::read_text.
Result<PrinterConfig, json::Error> printer_config_from_value(const json::Value& value);

// The `printer` argument of the test-ticket commands.
Result<PrinterConfig, json::Error> read_printer_arg(const json::CommandArgs& args);

}  // namespace zelmo

// The first eleven keys are required; the others take the values of a default PrinterConfig.
// "collectionId" is read for "collectionIds" but never written. "codepageTable" is the one
// optional field: absent from a missing key, a null or a missing trailing array element.
template <>
struct zelmo::json::Record<zelmo::PrinterConfig> {
  static constexpr std::string_view name = "PrinterConfig";
  static auto fields() {
    using P = PrinterConfig;
    return std::tuple{
        required("id", &P::id),
        required("endpoint", &P::endpoint),
        required("channelId", &P::channel_id),
        required("channelName", &P::channel_name),
        required("collectionIds", &P::collection_ids).alias("collectionId"),
        required("collectionName", &P::collection_name),
        required("multiple", &P::multiple),
        required("type", &P::type),
        required("withPrice", &P::with_price),
        required("withSound", &P::with_sound),
        required("active", &P::active),
        defaulted("receivesReceipts", &P::receives_receipts, [] { return P{}.receives_receipts; }),
        defaulted("fontSize", &P::font_size, [] { return P{}.font_size; }),
        defaulted("language", &P::language, [] { return P{}.language; }),
        defaulted("paperWidth", &P::paper_width, [] { return P{}.paper_width; }),
        defaulted("dpi", &P::dpi, [] { return P{}.dpi; }),
        defaulted("codepage", &P::codepage, [] { return P{}.codepage; }),
        defaulted("codepageTable", &P::codepage_table),
        defaulted("raster", &P::raster, [] { return P{}.raster; }),
        defaulted("rasterCommand", &P::raster_command, [] { return P{}.raster_command; }),
        defaulted("density", &P::density, [] { return P{}.density; }),
        defaulted("ticketGap", &P::ticket_gap, [] { return P{}.ticket_gap; }),
        defaulted("markAdditions", &P::mark_additions, [] { return P{}.mark_additions; }),
    };
  }
};
