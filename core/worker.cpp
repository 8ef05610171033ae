#include "core/worker.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>
#include <variant>

#include "core/logs/log.hpp"
#include "core/text.hpp"

namespace zelmo {
namespace {

constexpr std::string_view kService = "zelmo_core::service";
constexpr std::string_view kTicket = "zelmo_core::ticket";
constexpr std::string_view kTooOld = "ticket too old to be useful";
// Job waits for an early-handed ticket's order sync; a disk stuck longer than that (minutes at
// the program's wait) no longer holds the station up.
constexpr int kMaxSyncWaitSteps = 2'400;

bool running(const WorkerContext& context) {
  return context.running->load();
}

std::uint64_t waited_ms(const WorkerContext& context, const QueuedJob& job) {
  return static_cast<std::uint64_t>(ticket_age(job, *context.clock).count());
}

// Waits until the submit that handed the ticket out early has synced its order's files and
// recorded the order, so that nothing this worker does to the file races that sync and the
// ticket leaves the spool only once its order counts as accepted. The submit opens it on
// every way out, so this is short; a stop ends the wait, and the service is joined only after
// every submit returned.
void await_spool_sync(const WorkerContext& context, const WorkerJob& held) {
  if (!held.synced) {
    return;
  }
  for (int step = 0;
       step < kMaxSyncWaitSteps && !held.synced->wait_for(context.job_wait) && running(context);
       ++step) {
  }
}

// Brings the ticket's pending file up to date after its attempts or endpoint changed. A ticket
// that printed from memory so far is written now; one that is on disk is rewritten only while
// its file is still there, so a ticket discarded from the queue is not brought back.
Result<void, TransportError> rewrite_pending(WorkerContext& context, WorkerJob& held) {
  await_spool_sync(context, held);
  if (held.spooled) {
    auto written = persist_if_pending(context.spool, SpoolFolder::pending, held.job);
    if (!written) {
      return fail(std::move(written.error()));
    }
    return {};
  }
  auto written = persist_job(context.spool, SpoolFolder::pending, held.job);
  if (!written) {
    return fail(std::move(written.error()));
  }
  held.spooled = true;
  return {};
}

bool pending_file_exists(const WorkerContext& context, const QueuedJob& job) {
  std::error_code ec;
  const bool exists =
      std::filesystem::exists(job_file(context.spool, SpoolFolder::pending, job.id), ec);
  // A folder that cannot be looked at says nothing about the ticket: print it.
  return exists || ec;
}

const PrinterConfig* find_station(const WorkerContext& context, std::string_view id) {
  if (!context.stations) {
    return nullptr;
  }
  for (const auto& station : *context.stations) {
    if (station.id == id) {
      return &station;
    }
  }
  return nullptr;
}

// One attempt: open, status, send. Success gives the printer text.
Result<std::string, TransportError> attempt(WorkerContext& context, const QueuedJob& job) {
  const std::string& station = context.station.id;
  auto opened = context.opener->open(job.endpoint);
  if (!opened) {
    const std::string printer = describe_endpoint(job.endpoint);
    const std::string error = format_transport_error(opened.error());
    log::warn(kTicket, "ticket could not open printer",
              {{"job", job.id},
               {"order", job.order_number},
               {"station", station},
               {"printer", printer},
               {"error", error}});
    return fail(std::move(opened.error()));
  }
  TicketPrinter& printer = **opened;
  std::string printer_text = printer.describe();
  auto status = printer.status();
  if (status) {
    if (const auto reason = not_ready_reason(*status)) {
      log::warn(kTicket, "ticket held, printer not ready",
                {{"job", job.id},
                 {"order", job.order_number},
                 {"station", station},
                 {"printer", printer_text},
                 {"status", *reason}});
      return fail(TransportError::printer_reports(printer_text, std::string(*reason)));
    }
    if (status->paper_low == true) {
      log::warn(kTicket, "printer paper low", {{"station", station}, {"printer", printer_text}});
    }
  } else {
    const std::string error = format_transport_error(status.error());
    log::debug(kTicket, "printer status unavailable, sending anyway",
               {{"job", job.id},
                {"order", job.order_number},
                {"printer", printer_text},
                {"error", error}});
  }
  const SendContext labels{"kitchen", job.id, job.order_number, station};
  auto sent = send_to_printer(printer, labels, job.endpoint, job.bytes, *context.clock);
  if (!sent) {
    return fail(std::move(sent.error()));
  }
  return printer_text;
}

void finish_printed(WorkerContext& context, const WorkerJob& held, const std::string& printer) {
  const QueuedJob& job = held.job;
  await_spool_sync(context, held);
  // The ticket is on paper. A file that cannot be removed (a read-only spool) is recorded as
  // printed by its id, so a replay skips it instead of printing it again. A ticket that never
  // reached the disk has nothing to remove.
  if (auto removed =
          held.spooled ? remove_pending_job(context.spool, job.id) : Result<void, TransportError>{};
      !removed) {
    const std::string error = format_transport_error(removed.error());
    log::error(kTicket, "printed ticket could not be removed from the spool",
               {{"job", job.id},
                {"order", job.order_number},
                {"station", context.station.id},
                {"error", error}});
    if (context.printed) {
      (void)context.printed->remember_order(printed_job_key(job.id));
    }
  }
  if (!job.failover_from) {
    context.down_after_failover = false;
  }
  log::info(kTicket, "ticket done",
            {{"job", job.id},
             {"order", job.order_number},
             {"station", context.station.id},
             {"printer", printer},
             {"attempts", job.attempts + 1},
             {"waited_ms", waited_ms(context, job)},
             {"failover_from", job.failover_from ? *job.failover_from : std::string("-")}});
  if (context.alerted) {
    report_worker_event(context, {PrintEvent::Recovered{context.station.id, printer}});
  }
  report_worker_event(context,
                      {PrintEvent::Printed{job.id, context.station.id, printer, job.attempts,
                                           job.with_sound, job.order_number, job.summary}});
  context.alerted = false;
}

// The active station named as the backup, if any.
const PrinterConfig* failover_station(const WorkerContext& context) {
  for (const auto& station : *context.stations) {
    if (station.id == *context.failover_to && station.active) {
      return &station;
    }
  }
  return nullptr;
}

// Hands the ticket to the backup station; true when it was handed over. When it was not, the
// ticket in memory may already carry the backup's endpoint (the rewrite succeeded) and this
// worker goes on retrying it there.
bool try_failover(WorkerContext& context, WorkerJob& held) {
  const PrinterConfig* target = failover_station(context);
  if (target == nullptr) {
    log::warn(kService, "failover target not found or inactive",
              {{"backup", *context.failover_to}});
    return false;
  }
  held.job.failover_from = context.station.id;
  held.job.endpoint = target->endpoint;
  held.job.attempts = 0;
  if (auto written = rewrite_pending(context, held); !written) {
    const std::string error = format_transport_error(written.error());
    log::error(kService, "could not persist failover", {{"error", error}});
    return false;
  }
  const auto found = context.workers->find(target->id);
  if (found == context.workers->end()) {
    log::warn(kService, "failover target has no worker", {{"backup", target->id}});
    return false;
  }
  if (!found->second.send(held)) {
    log::warn(kService, "failover target is not accepting work", {{"backup", target->id}});
    return false;
  }
  const std::string printer = describe_endpoint(target->endpoint);
  log::warn(kTicket, "ticket failed over to backup",
            {{"job", held.job.id},
             {"order", held.job.order_number},
             {"from", context.station.id},
             {"to", target->id},
             {"printer", printer}});
  report_worker_event(context,
                      {PrintEvent::FailedOver{held.job.id, context.station.id, target->id}});
  return true;
}

// Waits out the delay in steps, watching the running flag; false when the service stopped.
bool wait_for_retry(const WorkerContext& context, std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  const auto step = std::max(context.retry_step, std::chrono::milliseconds(1));
  for (;;) {
    if (!running(context)) {
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      return true;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, until - now));
  }
}

enum class Outcome { finished, retry, stopped };

bool may_fail_over(const WorkerContext& context, const QueuedJob& job) {
  return !job.failover_from && context.failover_to && *context.failover_to != context.station.id;
}

// Whether the station answers its status and is ready: a refused or timed-out status query,
// or paper out, cover open or offline, mean it is still down. A printer that takes the
// connection but cannot report its status counts as back: only a send can tell more.
bool station_answers(const WorkerContext& context, const Endpoint& endpoint) {
  auto opened = context.opener->open(endpoint);
  if (!opened) {
    return false;
  }
  auto status = (*opened)->status();
  if (!status) {
    return !std::holds_alternative<TransportError::Unreachable>(status.error().kind);
  }
  return !not_ready_reason(*status);
}

// While the station is down after a failover, its next ticket goes straight to the backup;
// true when it was handed over. A due check that finds the station back ends the state.
bool skip_to_backup(WorkerContext& context, WorkerJob& held) {
  if (!context.down_after_failover || !may_fail_over(context, held.job)) {
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - context.last_down_check >= context.retry_base_delay) {
    context.last_down_check = now;
    if (station_answers(context, held.job.endpoint)) {
      context.down_after_failover = false;
      return false;
    }
  }
  return try_failover(context, held);
}

// After a retryable failure: count it, alert, fail over, wait. `finished` when the ticket was
// handed over, `stopped` when the service stopped during the wait.
Outcome after_retryable_failure(WorkerContext& context, WorkerJob& held,
                                const TransportError& error) {
  QueuedJob& job = held.job;
  const std::string error_text = format_transport_error(error);
  job.attempts += 1;
  // A lost rewrite costs only the count of attempts after a restart; the ticket goes on.
  (void)rewrite_pending(context, held);
  const bool over_limit = job.attempts >= context.alert_after_attempts;
  if (over_limit && !context.alerted) {
    // The address that failed, which after a move is the station's new one.
    report_worker_event(context, {PrintEvent::Alert{context.station.id,
                                                    describe_endpoint(job.endpoint), error_text}});
    context.alerted = true;
  }
  if (over_limit && may_fail_over(context, job)) {
    if (try_failover(context, held)) {
      context.down_after_failover = true;
      context.last_down_check = std::chrono::steady_clock::now();
      return Outcome::finished;
    }
  }
  const auto delay = retry_delay(job.attempts, context.retry_base_delay, context.retry_max_delay);
  log::warn(kTicket, "ticket will retry",
            {{"job", job.id},
             {"order", job.order_number},
             {"station", context.station.id},
             {"attempts", job.attempts},
             {"retry_in_ms", static_cast<std::uint64_t>(delay.count())}});
  report_worker_event(
      context, {PrintEvent::Retrying{job.id, context.station.id, job.attempts, delay, error_text}});
  return wait_for_retry(context, delay) ? Outcome::retry : Outcome::stopped;
}

// A ticket given up after part of it reached the printer: the kitchen may hold half a ticket,
// and only a person can tell whether to print it again. It is marked in failed/ as cut short
// and the station's alert is raised, even during an outage already alerted, since this needs
// someone at the printer whatever else is going on.
void abandon_after_failure(WorkerContext& context, WorkerJob& held, const TransportError& error) {
  const auto* broken = std::get_if<TransportError::WriteFailed>(&error.kind);
  const bool cut_short = broken != nullptr && broken->written > 0;
  if (cut_short) {
    held.job.cut_short_after = broken->written;
  }
  const std::string text = format_transport_error(error);
  abandon_job(context, held, text);
  if (cut_short) {
    report_worker_event(context, {PrintEvent::Alert{context.station.id,
                                                    describe_endpoint(held.job.endpoint), text}});
    context.alerted = true;
  }
}

// Runs attempts until the ticket is finished; false when the service stopped first.
bool work_on(WorkerContext& context, WorkerJob held) {
  while (running(context)) {
    QueuedJob& job = held.job;
    // The operator discarded or cleared the ticket while it waited here (a retry wait, a
    // queue behind it): what is no longer in the queue must not come out of the printer.
    if (held.spooled && !pending_file_exists(context, job)) {
      log::info(kTicket, "ticket dropped, removed from the queue",
                {{"job", job.id}, {"order", job.order_number}, {"station", context.station.id}});
      return true;
    }
    if (ticket_age(job, *context.clock) > context.max_ticket_age) {
      abandon_job(context, held, kTooOld);
      return true;
    }
    job.endpoint = current_endpoint(context, job);
    if (skip_to_backup(context, held)) {
      return true;
    }
    auto printed = attempt(context, job);
    if (printed) {
      finish_printed(context, held, *printed);
      return true;
    }
    if (!is_retryable(printed.error())) {
      abandon_after_failure(context, held, printed.error());
      return true;
    }
    switch (after_retryable_failure(context, held, printed.error())) {
      case Outcome::finished:
        return true;
      case Outcome::stopped:
        return false;
      case Outcome::retry:
        break;
    }
  }
  return false;
}

}  // namespace

Endpoint current_endpoint(const WorkerContext& context, const QueuedJob& job) {
  const PrinterConfig* station = nullptr;
  if (job.failover_from) {
    if (context.failover_to) {
      station = find_station(context, *context.failover_to);
    }
  } else {
    station = find_station(context, job.config_id);
  }
  return station != nullptr ? station->endpoint : job.endpoint;
}

std::chrono::milliseconds retry_delay(std::uint32_t attempts, std::chrono::milliseconds base,
                                      std::chrono::milliseconds largest) {
  if (attempts == 0) {
    return std::chrono::milliseconds(0);
  }
  const unsigned shift = std::min<std::uint32_t>(attempts - 1, 16);
  const auto base_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(base.count(), 0));
  const std::uint64_t factor = std::uint64_t{1} << shift;
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t delay = base_ms > most / factor ? most : base_ms * factor;
  const auto cap = static_cast<std::uint64_t>(std::max<std::int64_t>(largest.count(), 0));
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(delay, cap)));
}

void report_worker_event(WorkerContext& context, PrintEvent event) {
  if (const auto* alert = std::get_if<PrintEvent::Alert>(&event.kind)) {
    log::warn(
        kTicket, "printer alert",
        {{"station", alert->config_id}, {"printer", alert->target}, {"message", alert->message}});
  } else if (const auto* recovered = std::get_if<PrintEvent::Recovered>(&event.kind)) {
    log::info(kTicket, "printer recovered",
              {{"station", recovered->config_id}, {"printer", recovered->target}});
  }
  (void)context.events.send(std::move(event));
}

void abandon_job(WorkerContext& context, WorkerJob& held, std::string_view reason) {
  const QueuedJob& job = held.job;
  await_spool_sync(context, held);
  log::error(kTicket, "ticket abandoned, kept in failed/ for reprint",
             {{"job", job.id},
              {"order", job.order_number},
              {"station", context.station.id},
              {"attempts", job.attempts},
              {"waited_ms", waited_ms(context, job)},
              {"reason", reason}});
  if (held.spooled) {
    // Only while the pending file is there (a ticket discarded meanwhile stays discarded), and
    // in one step, so a reprint of the failed copy cannot lose its new pending file.
    (void)move_pending_to_failed(context.spool, job);
  } else {
    (void)persist_job(context.spool, SpoolFolder::failed, job);
  }
  report_worker_event(context, {PrintEvent::Abandoned{job.id, context.station.id, job.order_number,
                                                      std::string(reason)}});
}

void run_print_worker(WorkerContext context) {
  log::info(kService, "print worker started", {{"config", context.station.id}});
  while (running(context)) {
    auto next = context.jobs.recv_for(context.job_wait);
    if (!next) {
      if (next.error() == RecvError::closed) {
        break;
      }
      continue;
    }
    if (!work_on(context, std::move(*next))) {
      break;
    }
  }
  log::info(kService, "print worker stopped", {{"config", context.station.id}});
}

}  // namespace zelmo
