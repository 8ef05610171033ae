#include "app/shell/lib/receipt_command.hpp"

#include <utility>
#include <vector>

#include "app/shell/lib/agent_commands.hpp"
#include "core/agent.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"
#include "core/printers/receipt.hpp"
#include "core/printers/ticket.hpp"
#include "core/service.hpp"
#include "core/text.hpp"
#include "core/transport/ticket_printer.hpp"
#include "core/transport/transport_error.hpp"

namespace zelmo::shell {
namespace {

// What the command copies from the agent under its lock.
struct AgentView {
  std::vector<PrinterConfig> stations;
  bool kitchen_paused = false;
};

Result<AgentView, std::string> view_agent(App& app) {
  auto slot = lock_for_command(app.state.agent);
  if (!slot) {
    return fail(std::move(slot.error()));
  }
  const OwnedSlot<RunningAgent>& agent = slot->get();
  if (!agent) {
    log::warn(kShellLog, "refused a receipt: the agent is not running");
    return fail(std::string(kAgentNotRunning));
  }
  return AgentView{station_list(agent->agent), is_kitchen_paused(agent->agent)};
}

}  // namespace

Result<PrinterConfig, std::string> choose_receipt_station(
    const std::vector<PrinterConfig>& stations, const std::optional<std::string>& wanted) {
  if (!wanted) {
    if (auto picked = pick_receipt_printer(stations)) {
      return std::move(*picked);
    }
    return fail(std::string(kNoActiveStation));
  }
  // Exact bytes, id or name, first in list order; an inactive station still prints.
  for (const PrinterConfig& station : stations) {
    if (station.id == *wanted || station.collection_name == *wanted) {
      return station;
    }
  }
  // A wanted text that matches nothing is an error; it does not fall back to the default station.
  return fail("no station called `" + *wanted + "`");
}

Result<std::string, std::string> run_receipt_job(const ReceiptJob& job, const Clock& clock) {
  std::string bytes;
  std::string kind;
  if (!job.config) {
    // The pause holds back kitchen tickets only: an order with receipt settings prints during a
    // pause as well.
    if (job.kitchen_paused) {
      return fail(std::string(kKitchenPaused));
    }
    bytes = render_ticket(job.order, job.station, job.order.items).bytes;
    kind = "kitchen";
  } else {
    auto rendered = render_receipt(job.order, *job.config, job.extras.value_or(ReceiptExtras{}),
                                   job.station.dpi, job.station.raster_command);
    if (!rendered) {
      return fail(std::move(rendered.error()));
    }
    bytes = std::move(*rendered);
    kind = "receipt";
  }
  // Opened only after rendering succeeded, so a receipt that cannot be rendered never reaches the
  // printer.
  auto printer = open_printer(job.station.endpoint);
  if (!printer) {
    return fail(format_transport_error(printer.error()));
  }
  const SendContext context{kind, job.label, job.order_number, job.station.id};
  if (auto sent = send_to_printer(**printer, context, job.station.endpoint, bytes, clock); !sent) {
    return fail(format_transport_error(sent.error()));
  }
  return job.station.collection_name;
}

Result<std::string, std::string> print_receipt_ipc(App& app, cmd::PrintReceiptIpc args) {
  // Taken while `args.order` is still whole; it is moved into the job further down.
  const std::string order_number = short_order_number(args.order);
  log::info(kShellLog, "POS asked for a receipt",
            {{"order", order_number},
             {"station", args.station ? std::string_view(*args.station) : "(default)"}});
  // A refusal up to the choice of station returns its text without an event; once the job has
  // returned, success and failure both emit one.
  auto view = view_agent(app);
  if (!view) {
    return fail(std::move(view.error()));
  }
  auto station = choose_receipt_station(view->stations, args.station);
  if (!station) {
    return fail(std::move(station.error()));
  }
  ReceiptJob job{std::move(args.order), std::move(args.config), std::move(args.extras),
                 std::move(*station),   view->kitchen_paused,   "",
                 order_number};
  // Set only now because the order has been moved out of `args`, so its id is read from the job:
  // order id 42 gives `ipc-42`.
  job.label = "ipc-" + job.order.id;
  // Already on a thread of the blocking pool: the job runs here. A job that throws ends the
  // call with the runtime's text and emits nothing.
  auto outcome = run_receipt_job(job, *app.seams.clock);
  PrintEvent event;
  if (outcome) {
    event.kind = PrintEvent::Printed{job.label, job.station.id,         job.station.collection_name,
                                     1,         job.station.with_sound, job.order_number,
                                     ""};
  } else {
    // The alert wraps the reason for the pages, while the answer keeps it bare: a paused kitchen
    // and order number 17 alert as `receipt #17 did not print: kitchen printing is paused`.
    event.kind =
        PrintEvent::Alert{job.station.id, job.station.collection_name,
                          "receipt #" + job.order_number + " did not print: " + outcome.error()};
  }
  emit_print_event(app.host, event);
  return outcome;
}

void bind_receipt_command(CommandSurface& surface) {
  surface.bind<cmd::PrintReceiptIpc>(
      [](App& app, cmd::PrintReceiptIpc args) { return print_receipt_ipc(app, std::move(args)); });
}

}  // namespace zelmo::shell
