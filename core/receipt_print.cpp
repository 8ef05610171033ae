#include "core/receipt_print.hpp"

#include <utility>

#include "core/base/transport_error.hpp"
#include "core/config/settings_file.hpp"
#include "core/printers/receipt.hpp"
#include "core/printers/ticket.hpp"
#include "core/text.hpp"

namespace zelmo {

Result<PrinterConfig, std::string> choose_station(const std::vector<PrinterConfig>& stations,
                                                  const std::optional<std::string>& wanted) {
  if (wanted) {
    for (const auto& station : stations) {
      if (station.id == *wanted || station.collection_name == *wanted) {
        return station;
      }
    }
    return fail("no station called `" + *wanted + "`");
  }
  if (auto station = pick_receipt_printer(stations)) {
    return *std::move(station);
  }
  return fail(std::string(kNoActiveStation));
}

Result<std::string, std::string> send_receipt(const ReceiptSend& receipt,
                                              const PrinterOpener& opener, const Clock& clock) {
  const PrinterConfig& station = receipt.station;
  std::string bytes;
  std::string kind;
  if (!receipt.config) {
    if (receipt.kitchen_paused) {
      return fail(std::string(kKitchenPaused));
    }
    bytes = render_ticket(receipt.order, station, receipt.order.items).bytes;
    kind = "kitchen";
  } else {
    auto rendered =
        render_receipt(receipt.order, *receipt.config, receipt.extras.value_or(ReceiptExtras{}),
                       station.dpi, station.raster_command);
    if (!rendered) {
      return fail(std::move(rendered.error()));
    }
    bytes = std::move(*rendered);
    kind = "receipt";
  }
  auto printer = opener.open(station.endpoint);
  if (!printer) {
    return fail(format_transport_error(printer.error()));
  }
  const SendContext context{kind, std::string(receipt.job), short_order_number(receipt.order),
                            station.id};
  if (auto sent = send_to_printer(**printer, context, station.endpoint, bytes, clock); !sent) {
    return fail(format_transport_error(sent.error()));
  }
  return station.collection_name;
}

}  // namespace zelmo
