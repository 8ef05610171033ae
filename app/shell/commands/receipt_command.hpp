#pragma once

// The receipt command of the two pages: renders the order as a customer receipt (or, without
// receipt settings, as a kitchen ticket) and sends it once to a station of the running agent,
// outside the agent's spool, workers, duplicate check and printed-orders record. The outcome
// is the answer and a "printed" or "alert" event on "zelmo://agent".
//
// Concurrency: the command runs on the blocking pool; the `agent` lock is held only while the
// station list, the kitchen pause and the printer opener are copied, so receipts to one
// printer may overlap each other and the agent's own tickets.

#include <string>

#include "app/shell/surface/app.hpp"
#include "app/shell/surface/dispatcher.hpp"

namespace zelmo::shell {

// What the receipt command reaches of the handle: the host (for the event), the state's
// agent slot and the wall clock of its seams. All outlive the surface.
struct ReceiptCommandParts {
  host::DesktopHost& host;
  Guarded<OwnedSlot<RunningAgent>>& agent;
  const Clock& clock;
};

// The command's body: picks the station, sends the receipt (core/receipt_print.hpp) through
// the agent's printer opener and emits its outcome.
Result<std::string, std::string> print_receipt_ipc(const ReceiptCommandParts& parts,
                                                   cmd::PrintReceiptIpc args);

void bind_receipt_command(CommandSurface& surface, ReceiptCommandParts parts);

}  // namespace zelmo::shell
