#pragma once

// The queue commands: one list of every ticket that has not printed, wherever it waits (the
// agent's pending and failed folders, and the OS print queues of the stations that print
// through one), with reprint, discard and clear; the list of installed OS printers; and the
// background thread that removes stale jobs from those OS queues.
//
// Concurrency: every spool step of a command holds the agent lock and works through the
// running agent's own spool (agent_spool), whose lock its workers take for every change of a
// file, so a discard, clear or reprint never interleaves with a worker's rewrite; with no agent
// running it opens the folder itself, and the lock keeps an agent from starting meanwhile. The
// OS queues are listed and cleared after the lock is let go. The settings are read anew by
// every operation; nothing is cached. The cleaner thread shares nothing but the settings file
// (read only) and the OS queues.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell/pages/records.hpp"
#include "app/shell/surface/app_state.hpp"
#include "app/shell/surface/places.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/config/settings.hpp"
#include "core/platform/spooler.hpp"
#include "core/queue/spool.hpp"

namespace zelmo::shell {

class CommandSurface;

// The spool the queue commands act on, with the agent lock held (`agent` is the locked slot):
// the running agent's own when it is the spool of `spool_dir`, else the folder opened afresh.
// Fails with open_spool's text.
Result<Spool, std::string> queue_spool(const OwnedSlot<RunningAgent>& agent,
                                       const std::filesystem::path& spool_dir);

// One row of the combined list: the pages' record.
using web::QueueListEntry;
using web::QueueSource;

// The settings file's record, or the defaults when it cannot be read.
AppConfig read_settings_or_defaults(const std::filesystem::path& config_file);

// The spool's pending tickets, then its failed ones, then each OS-queue station's jobs (in
// the settings' order, active or not; a station sharing a printer with another lists that
// queue again under its own name). Fails only with a spool error's text; an OS queue that
// cannot be listed logs "could not read the OS print queue" and is left out. Fails too with
// the agent lock's poisoned text.
Result<std::vector<QueueListEntry>, std::string> list_print_queue(const Places& places,
                                                                  AgentSlot& agent,
                                                                  platform::Spooler& spooler,
                                                                  const Clock& clock);

// Removes every spool ticket and every job of the OS-queue stations' queues; answers how many
// it removed. Fails only with a spool error's text or the agent lock's poisoned text.
Result<std::uint64_t, std::string> clear_print_queue(const Places& places, AgentSlot& agent,
                                                     platform::Spooler& spooler);

// With a queue name: cancels that OS job only. Without: deletes the spool ticket.
Result<void, std::string> discard_queue_entry(const Places& places, AgentSlot& agent,
                                              platform::Spooler& spooler, std::string_view id,
                                              const std::optional<std::string>& queue_name);

// The problem a ticket cut short stands as on the status until it is reprinted or discarded;
// its arguments are the ticket's short order number and its station's id.
inline constexpr std::string_view kTicketCutShort = "ticketCutShort";

// One kTicketCutShort problem for each ticket of failed/ given up after part of it reached
// the printer, in folder-listing order. Empty when the spool cannot be read: the queue list
// reports that. The caller holds the agent lock (`agent` is the locked slot).
std::vector<ConfigIssue> cut_short_tickets(const Places& places,
                                           const OwnedSlot<RunningAgent>& agent);

// Moves the failed ticket back to pending with its attempts at 0; the caller holds the agent
// lock (`agent` is the locked slot).
Result<void, std::string> requeue_for_reprint(const Places& places,
                                              const OwnedSlot<RunningAgent>& agent,
                                              std::string_view id, const Clock& clock);

// The body of queue_reprint, under the agent lock: requeue_for_reprint, then, while an agent
// runs, the ticket handed to its station's worker at once.
Result<void, std::string> reprint_ticket(const Places& places, AgentSlot& agent,
                                         std::string_view id, const Clock& clock);

// Every installed OS printer, virtual ones included.
Result<std::vector<std::string>, std::string> list_spooler_printers(platform::Spooler& spooler);

// The names is_virtual_printer does not flag, in their order.
std::vector<std::string> without_virtual_printers(std::vector<std::string> names);

// What the stale-job cleaner works with. The program uses the defaults; tests shrink the
// interval and move the clock.
struct StaleJobCleanerSettings {
  std::filesystem::path config_file;
  std::chrono::milliseconds interval{600'000};
  std::chrono::seconds max_age{21'600};
  const Clock* clock = &system_clock();
  platform::Spooler* spooler = &platform::system_spooler();
  // Set to end the thread (the program never sets it); checked at least every `stop_check`.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::chrono::milliseconds stop_check{250};
};
// The program's timing; set-up gives it the handle's settings file, spooler and clock.
StaleJobCleanerSettings default_cleaner_settings();

// One pass: each OS-queue station's printer, once per printer name, purged of jobs older than
// the age limit.
void run_stale_job_pass(const StaleJobCleanerSettings& settings);

// Starts "spooler-cleaner": a pass at once, then one after each interval, until the stop flag
// is set. None when the thread cannot be started (nothing is reported).
std::optional<std::thread> spawn_stale_job_cleaner(StaleJobCleanerSettings settings);

// What the queue commands reach of the handle: its places (the settings file and the spool
// folder), the state's agent slot, and the OS print queue and the wall clock of its seams. All
// outlive the surface.
struct QueueCommandParts {
  const Places& places;
  AgentSlot& agent;
  platform::Spooler& spooler;
  const Clock& clock;
};

// Binds queue_list, queue_clear, queue_discard, queue_reprint and list_spooler_printers.
void bind_queue_commands(CommandSurface& surface, QueueCommandParts parts);

}  // namespace zelmo::shell
