/*
 * Prints one order on request and reports how it went. A call first takes its copy of the agent's
 * state, then picks a station from that copy, then sends; a failure in the first two steps is only
 * answered, while a send that returns, printed or not, is also emitted as an event.
 */
#include "app/shell/commands/receipt_command.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "app/shell/commands/agent_commands.hpp"
#include "core/agent.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"
#include "core/receipt_print.hpp"
#include "core/service.hpp"
#include "core/text.hpp"
#include "core/transport/ticket_printer.hpp"

namespace zelmo::shell {
namespace {

// What the command copies from the agent under its lock.
struct AgentView {
  std::vector<PrinterConfig> stations;
  bool kitchen_paused = false;
  std::shared_ptr<const PrinterOpener> opener;
};

// Fails in two ways: the lock is refused, with the lock's own error, or the slot is empty because
// no agent runs. The three values are built while the guard `slot` is still alive; afterwards the
// caller works on them without the lock.
Result<AgentView, std::string> view_agent(Guarded<OwnedSlot<RunningAgent>>& agent_slot) {
  auto slot = lock_for_command(agent_slot);
  if (!slot) {
    return fail(std::move(slot.error()));
  }
  const OwnedSlot<RunningAgent>& agent = slot->get();
  if (!agent) {
    log::warn(kShellLog, "refused a receipt: the agent is not running");
    return fail(std::string(kAgentNotRunning));
  }
  return AgentView{station_list(agent->agent), is_kitchen_paused(agent->agent),
                   printer_opener(agent->agent)};
}

}  // namespace

Result<std::string, std::string> print_receipt_ipc(const ReceiptCommandParts& parts,
                                                   cmd::PrintReceiptIpc args) {
  const std::string order_number = short_order_number(args.order);
  log::info(kShellLog, "POS asked for a receipt",
            {{"order", order_number},
             {"station", args.station ? std::string_view(*args.station) : "(default)"}});
  auto view = view_agent(parts.agent);
  if (!view) {
    return fail(std::move(view.error()));
  }
  auto station = choose_station(view->stations, args.station);
  if (!station) {
    return fail(std::move(station.error()));
  }
  // Built from the full order id, not the short number shown to people: order id "42" gives
  // "ipc-42", and asking again for the same order gives the same job name.
  const std::string job = "ipc-" + args.order.id;
  // Already on a thread of the blocking pool: the job runs here. A job that throws ends the
  // call with the runtime's text and emits nothing.
  auto outcome =
      send_receipt({args.order, args.config, args.extras, *station, view->kitchen_paused, job},
                   *view->opener, parts.clock);
  PrintEvent event;
  if (outcome) {
    event.kind = PrintEvent::Printed{
        job, station->id, station->collection_name, 1, station->with_sound, order_number, ""};
  } else {
    event.kind =
        PrintEvent::Alert{station->id, station->collection_name,
                          "receipt #" + order_number + " did not print: " + outcome.error()};
  }
  emit_print_event(parts.host, event);
  return outcome;
}

void bind_receipt_command(CommandSurface& surface, ReceiptCommandParts parts) {
  // The closure copies `parts`, but its members are references, so the copy keeps none of the
  // objects alive.
  surface.bind<cmd::PrintReceiptIpc>([parts](App&, cmd::PrintReceiptIpc args) {
    return print_receipt_ipc(parts, std::move(args));
  });
}

}  // namespace zelmo::shell
