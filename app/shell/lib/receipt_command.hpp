#pragma once

// The receipt command of the two pages: renders the order as a customer receipt (or, without
// receipt settings, as a kitchen ticket) and sends it once to a station of the running agent,
// outside the agent's spool, workers, duplicate check and printed-orders record. The outcome
// is the answer and a "printed" or "alert" event on "zelmo://agent".
//
// Concurrency: the command runs on the blocking pool; the `agent` lock is held only while the
// station list and the kitchen pause are copied, so receipts to one printer may overlap each
// other and the agent's own tickets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/lib/app.hpp"
#include "app/shell/lib/dispatcher.hpp"
#include "core/config/station.hpp"
#include "core/order/order.hpp"
#include "core/order/receipt.hpp"

namespace zelmo::shell {

inline constexpr std::string_view kNoActiveStation = "no active station configured";
inline constexpr std::string_view kKitchenPaused = "kitchen printing is paused";

// One print as the job runs it.
struct ReceiptJob {
  Order order;
  // None: the order is printed as a kitchen ticket.
  std::optional<ReceiptConfig> config;
  // None: the empty content.
  std::optional<ReceiptExtras> extras;
  PrinterConfig station;
  // The pause as it was when the command started; the job does not look again.
  bool kitchen_paused = false;
  // "ipc-{order id}"
  std::string label;
  std::string order_number;
};

// The station to print on: without a wanted text the default receipt station (none: "no
// active station configured"); with one the first station, in list order and active or not,
// whose id or name is exactly that text (none: "no station called `{text}`").
Result<PrinterConfig, std::string> choose_receipt_station(
    const std::vector<PrinterConfig>& stations, const std::optional<std::string>& wanted);

// Renders and sends the job once: the station's name, or the renderer's or transport's text
// (or the pause's) unchanged. `clock` stamps the send for the update gate.
Result<std::string, std::string> run_receipt_job(const ReceiptJob& job, const Clock& clock);

// The command's body: picks the station, runs the job and emits its outcome.
Result<std::string, std::string> print_receipt_ipc(App& app, cmd::PrintReceiptIpc args);

void bind_receipt_command(CommandSurface& surface);

}  // namespace zelmo::shell
