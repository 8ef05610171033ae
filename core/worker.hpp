#pragma once

// The print worker: the thread that prints one station's kitchen tickets, one at a time and in
// the order they came, so a station's tickets never overtake each other and a slow printer
// holds up only its own station. For each ticket it checks the ticket's age, asks the printer
// for its status, sends the bytes and deletes the pending file (for a ticket handed out before
// its order's sync, only once that sync is done, as every other change of the file); on a
// retryable failure it
// waits (base delay doubled up to the largest), raises one alert per outage after
// `alert_after_attempts` failed attempts, fails the ticket over once to the backup station, and
// gives up what cannot succeed by moving it to failed/ for a reprint. A ticket given up after
// some of its bytes reached the printer is never sent again by itself (part of it may be on
// paper): it is marked cut short in failed/ and raises the station's alert at once.
//
// Concurrency: a WorkerContext belongs to its one worker thread; it is moved into the thread
// at start and never touched by another (REQUIRES: one thread at a time). The pieces it shares
// are safe for concurrent use: the spool (its own lock), the opener (stateless), the workers
// map and station list (read-only after start), the running flag (atomic) and the event
// channel's sender. A ticket is held by exactly one worker: failover sends it on the backup's
// channel and the sender forgets it. Not copyable.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/clock.hpp"
#include "core/config/station.hpp"
#include "core/printed.hpp"
#include "core/queue/spool.hpp"
#include "core/service_types.hpp"
#include "core/transport/ticket_printer.hpp"

namespace zelmo {

struct WorkerContext {
  WorkerContext(Receiver<WorkerJob> jobs, Sender<PrintEvent> events)
      : jobs(std::move(jobs)), events(std::move(events)) {}
  WorkerContext(WorkerContext&&) = default;
  WorkerContext& operator=(WorkerContext&&) = default;
  WorkerContext(const WorkerContext&) = delete;
  WorkerContext& operator=(const WorkerContext&) = delete;

  PrinterConfig station;
  Receiver<WorkerJob> jobs;
  Spool spool;
  std::shared_ptr<const PrinterOpener> opener;
  std::chrono::milliseconds retry_base_delay{2'000};
  std::chrono::milliseconds retry_max_delay{60'000};
  std::chrono::milliseconds max_ticket_age{900'000};
  std::uint32_t alert_after_attempts = 3;
  std::chrono::milliseconds job_wait{250};
  std::chrono::milliseconds retry_step{100};
  const Clock* clock = &system_clock();
  std::optional<std::string> failover_to;
  // Used only for failover.
  std::shared_ptr<const WorkersMap> workers;
  std::shared_ptr<const std::vector<PrinterConfig>> stations;
  std::shared_ptr<const std::atomic<bool>> running;
  Sender<PrintEvent> events;
  // Where a printed ticket whose pending file could not be removed is recorded by job id, so
  // that a replay skips it. May be null (then such a ticket prints again after a restart).
  std::shared_ptr<PrintedRecord> printed;
  // Set when this worker raised the alert of the current outage; the next print clears it.
  bool alerted = false;
  // Set when a ticket of this station failed over and the station has not answered since:
  // its later tickets go to the backup at once instead of each waiting out its own retries.
  // Cleared when a status check of the station or a send to it succeeds.
  bool down_after_failover = false;
  // When the station was last checked while down; a check runs at most once per
  // retry_base_delay, so a backlog drains at the backup's pace.
  std::chrono::steady_clock::time_point last_down_check{};
};

// The body of a worker thread: returns when the running flag clears or the job channel closes.
// A ticket held at a stop stays pending with its current attempts, for the next start.
void run_print_worker(WorkerContext context);

// Logs "printer alert" and "printer recovered", then sends the event; dropped silently when
// the dispatch thread is gone.
void report_worker_event(WorkerContext& context, PrintEvent event);

// Moves the ticket to failed/ (the pending file is removed only once that write succeeded, so
// a failed write leaves it pending) and reports it abandoned.
void abandon_job(WorkerContext& context, WorkerJob& job, std::string_view reason);

// Where the ticket prints now: its station's current endpoint, looked up by station id (the
// backup station's for a ticket that failed over), so a printer moved to a new address gets
// its replayed and reprinted tickets there. A ticket whose station is no longer in the list
// keeps the endpoint it was spooled with.
Endpoint current_endpoint(const WorkerContext& context, const QueuedJob& job);

// The wait before the next attempt after `attempts` failed ones: 0 after none, else the base
// doubled (attempts - 1) times, at most 2^16 times, capped at the largest.
std::chrono::milliseconds retry_delay(std::uint32_t attempts, std::chrono::milliseconds base,
                                      std::chrono::milliseconds largest);

}  // namespace zelmo
