#pragma once

// The print service: turns each kitchen order into spooled tickets and hands them to one print
// worker thread per active station (core/worker.hpp). It owns the spool, the printed-orders
// record, the workers and the channel on which the workers report what became of each ticket.
// Its settings, the events and the tickets it hands the workers are in core/service_types.hpp.
//
//   auto service = start_print_service(settings, stations, opener);   // replays pending/
//   auto events = take_event_stream(**service);                        // once
//   submit_order(**service, order);                                    // any thread
//   shutdown_print_service(std::move(*service));                      // joins the workers
//
// Concurrency: a PrintService is safe for concurrent access from multiple threads once
// started: submit_order may run on several threads at once (the dispatch thread and the local
// HTTP thread), as may the accessors and the kitchen-pause flag. Start and shutdown belong to
// the one owner (the agent) and REQUIRE that no other thread still uses the service. Job
// numbers come from one atomic counter; the printed-orders record's lock makes exactly one of
// two concurrent submits of the same order proceed. Not copyable.
//
// A ticket is never lost, never printed twice and never stuck behind another station: every
// ticket is on disk (pending/) before its order counts as accepted and before any worker sees
// it (for an order from the feed: written before, synced while its first ticket prints, and
// left in pending/ until the order is recorded); each ticket is held by exactly one worker;
// each station has its own worker. A kill may repeat only a ticket that was at its printer
// and still in pending/ (for a feed order: until its order's sync was done), one per station.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/config/station.hpp"
#include "core/order/order.hpp"
#include "core/printed.hpp"
#include "core/queue/job.hpp"
#include "core/queue/spool.hpp"
#include "core/service_types.hpp"
#include "core/transport/ticket_printer.hpp"

namespace zelmo {

// When submit_order hands the tickets to their workers. `after_sync`: once every ticket file
// and the order's record are on the disk. `before_sync`: as soon as the files are written,
// the syncs running while the first ticket prints; for a feed that is not acknowledged, so a
// crash in between loses nothing that waiting would have kept. Either way submit_order
// returns only after the syncs.
enum class HandOff { after_sync, before_sync };

class PrintService {
 public:
  PrintService(const PrintService&) = delete;
  PrintService& operator=(const PrintService&) = delete;
  // Stops and joins the workers when shutdown_print_service was not called.
  ~PrintService();

  // Every station, active or not, in configured order. Fixed for the service's life.
  const std::vector<PrinterConfig>& stations() const { return *stations_; }
  const Spool& spool() const { return spool_; }
  PrintedRecord& printed() { return *printed_; }
  // Pending tickets still to print: the pending files, less those recorded as printed whose
  // file could not be removed.
  std::size_t pending_count() const;
  // The spool's standing fault (spool_fault), for the pages' problems.
  std::optional<std::string> spool_problem() const { return spool_fault(spool_); }
  bool kitchen_paused() const { return kitchen_paused_.load(); }
  void set_kitchen_paused(bool paused) { kitchen_paused_.store(paused); }

 private:
  PrintService() = default;
  void stop_and_join();
  bool hand_to_worker(QueuedJob job, std::string_view message);
  // Takes the order's fingerprint for this submit; false when another submit holds it or this
  // run accepted the order without a complete spool copy (its tickets print from memory).
  bool claim(const std::string& fingerprint);
  void release(const std::string& fingerprint);

  friend Result<std::unique_ptr<PrintService>, TransportError> start_print_service(
      const ServiceSettings& settings, std::vector<PrinterConfig> stations,
      std::shared_ptr<const PrinterOpener> opener);
  friend std::optional<Receiver<PrintEvent>> take_event_stream(PrintService& service);
  friend Result<std::size_t, TransportError> submit_order(PrintService& service, const Order& order,
                                                          HandOff hand_off);
  friend void shutdown_print_service(std::unique_ptr<PrintService> service);
  friend Result<bool, TransportError> take_up_pending_job(PrintService& service,
                                                          std::string_view id);

  const Clock* clock_ = &system_clock();
  std::shared_ptr<const std::vector<PrinterConfig>> stations_;
  WorkersMap workers_;
  std::shared_ptr<PrintedRecord> printed_;
  Spool spool_;
  // Fingerprint -> the parts of that order found in pending/ or failed/ at start: a resent
  // order whose tickets a crash left spooled but unrecorded gets only the missing ones.
  // Read-only after start.
  std::map<std::string, std::set<std::uint32_t>, std::less<>> spooled_parts_;
  // Fingerprints being submitted right now, and those accepted in this run with a ticket that
  // could not be spooled (kept out of printed.json, so that a resend after a crash brings back
  // exactly the tickets that were not on disk).
  Guarded<std::set<std::string, std::less<>>> claims_;
  std::atomic<std::uint64_t> next_job_number_{1};
  std::atomic<bool> kitchen_paused_{false};
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::vector<std::thread> worker_threads_;
  Guarded<std::optional<Receiver<PrintEvent>>> event_stream_;
};

// Opens the spool, starts one worker "zelmo-print-{station id}" per active station, loads the
// printed-orders record and replays the pending tickets of an earlier run. Fails with the
// spool's error (folders cannot be created, pending/ cannot be listed) or with the config kind
// "spawning print worker: {reason}"; a failed start has stopped and joined every worker it
// started. The opener is shared by every worker.
Result<std::unique_ptr<PrintService>, TransportError> start_print_service(
    const ServiceSettings& settings, std::vector<PrinterConfig> stations,
    std::shared_ptr<const PrinterOpener> opener);

// The receiving end of the worker-event channel, given out once; none on every later call
// and when its lock is poisoned. Any thread.
std::optional<Receiver<PrintEvent>> take_event_stream(PrintService& service);

// Renders the order for every station, spools each ticket and hands it to its worker; answers
// how many tickets were handed over. 0, with nothing recorded, while the kitchen is paused,
// for an order already accepted (a duplicate), and for an order that no station takes.
// An order is accepted once across crashes: each ticket file carries the order's
// fingerprint and its part, so a resend whose tickets a crash left spooled is a duplicate and
// one left partly spooled gets only the missing tickets. A ticket whose pending file cannot be
// written prints from memory: logged at error level ("order could not be spooled — printing
// from memory" once for the order, "ticket printing without a spool copy" per ticket) and
// shown as the spool's fault; such an order is not written to printed.json, so a resend after
// a crash brings back exactly the tickets that were not on disk. The order's ticket files are
// synced together, the folder once. Any thread, concurrently.
Result<std::size_t, TransportError> submit_order(PrintService& service, const Order& order,
                                                 HandOff hand_off = HandOff::after_sync);

// The replay of one ticket: hands the pending ticket `id` to its station's worker, as a start
// does with every pending ticket. For a ticket moved back to pending while the service runs (a
// reprint), which would otherwise wait for the next start. False when no pending ticket has
// that id or its station has no worker (the ticket stays in the spool); fails with the spool
// error when pending/ cannot be listed. REQUIRES: the ticket is held by no worker already.
Result<bool, TransportError> take_up_pending_job(PrintService& service, std::string_view id);

// Clears the running flag, drops the job channels' senders and joins every worker in start
// order. A send in progress finishes first.
void shutdown_print_service(std::unique_ptr<PrintService> service);

// "{id}|{createdAt}|{printType}|{16 hex digits}": the order's identity for duplicate
// detection, the last part the 64-bit FNV-1a of its item lines (name, quantity, options,
// comment). Prices, categories and codes do not enter it.
std::string order_fingerprint(const Order& order);

// The sequence number at the front of a job id (the digits before the first "-", an optional
// "+" allowed); none when there is none or it does not fit 64 bits.
std::optional<std::uint64_t> job_sequence_number(std::string_view id);

}  // namespace zelmo
