#pragma once

// The receipt print road shared by the local HTTP interface and the pages' receipt command:
// which station prints, what reaches its printer and the texts of a failure. It sends once,
// outside the spool, the workers, the duplicate check and the printed-orders record; each
// caller keeps its own logging and event.
//
// Concurrency: no state of its own. The stations and the kitchen pause are the caller's copy;
// receipts to one printer may overlap each other and the agent's own tickets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/config/station.hpp"
#include "core/order/order.hpp"
#include "core/order/receipt.hpp"
#include "core/transport/ticket_printer.hpp"

namespace zelmo {

inline constexpr std::string_view kNoActiveStation = "no active station configured";
inline constexpr std::string_view kKitchenPaused = "kitchen printing is paused";

// The station a print goes to: the first whose id or name is exactly the text (inactive ones
// too, in list order; none: "no station called `{text}`"), or without a text the receipt
// station (none: "no active station configured").
Result<PrinterConfig, std::string> choose_station(const std::vector<PrinterConfig>& stations,
                                                  const std::optional<std::string>& wanted);

// One receipt as the caller asked for it; every part must outlive the send.
struct ReceiptSend {
  const Order& order;
  // None: the order is printed as a kitchen ticket, refused while the kitchen is paused.
  const std::optional<ReceiptConfig>& config;
  // None: the empty content.
  const std::optional<ReceiptExtras>& extras;
  const PrinterConfig& station;
  // The pause as the caller saw it; not looked at again.
  bool kitchen_paused = false;
  // The job's label in the ticket log events ("http-{order id}", "ipc-{order id}").
  std::string_view job;
};

// Renders and sends the receipt once through `opener`: the station's name, or the
// renderer's, the transport's or the pause's text unchanged. `clock` stamps the send for the
// update gate.
Result<std::string, std::string> send_receipt(const ReceiptSend& receipt,
                                              const PrinterOpener& opener,
                                              const Clock& clock = system_clock());

}  // namespace zelmo
