#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/platform/spooler.hpp"

namespace zelmo {

// The operating system's print queue as the print core uses it: RAW ticket jobs for spooler
// stations, the printer list of the printer commands, and the queue commands' listing, clearing
// and purging of waiting jobs. Every operation goes through a platform::Spooler (the system's
// by default) and keeps nothing between calls, so any thread may call any of them.

// At most this many jobs are read from a queue in one listing.
inline constexpr std::size_t kSpoolerJobLimit = 1024;

// One waiting job as the queue commands show it.
struct SpoolerJob {
  std::string id;         // decimal
  std::string submitted;  // "YYYY-MM-DD HH:MM", UTC, as the spooler reported it
  // Unix seconds of the submission; none when the reported time is not a real one.
  std::optional<std::int64_t> submitted_at;
  bool operator==(const SpoolerJob&) const = default;
};

// Submits the bytes as one RAW job; spooler printers name it kSpoolerDocumentName.
Result<void, TransportError> spooler_print_raw(
    const std::string& printer, std::string_view document, std::string_view bytes,
    platform::Spooler& spooler = platform::system_spooler());

// Makes spooler printers opened from now on submit through `spooler` (start-up does this
// with the system's before printing begins). The spooler must outlive every such printer.
void install_spooler_print_raw(platform::Spooler& spooler = platform::system_spooler());

// Names of the installed printers (local ones and connections).
Result<std::vector<std::string>, TransportError> enumerate_spooler_printers(
    platform::Spooler& spooler = platform::system_spooler());

// True for printers that print nowhere a kitchen can read (PDF and document writers, fax,
// remote-desktop redirections and the like), judged by their name in any letter case.
bool is_virtual_printer(std::string_view name);

// The printer's waiting jobs in the spooler's order (the first kSpoolerJobLimit of them).
Result<std::vector<SpoolerJob>, TransportError> list_spooler_jobs(
    const std::string& printer, platform::Spooler& spooler = platform::system_spooler());

// Deletes one job by its decimal id ("+12" is 12). A text that is no job id fails with the
// config kind before the spooler is asked.
Result<void, TransportError> cancel_spooler_job(
    const std::string& printer, std::string_view job_id,
    platform::Spooler& spooler = platform::system_spooler());

// Deletes every listed job, ignoring jobs that cannot be deleted; only the listing can fail.
Result<void, TransportError> clear_spooler_queue(
    const std::string& printer, platform::Spooler& spooler = platform::system_spooler());

// Deletes the jobs that have waited longer than `largest_age` (whole seconds), listing again
// after each round that deleted something, and gives how many were deleted. A job that cannot
// be deleted is skipped; only a listing can fail, and jobs deleted before it stay deleted.
Result<std::size_t, TransportError> purge_stale_spooler_jobs(
    const std::string& printer, std::chrono::seconds largest_age,
    platform::Spooler& spooler = platform::system_spooler(), const Clock& clock = system_clock());

// A purge ends after this many rounds even while jobs keep turning stale.
inline constexpr int kSpoolerPurgeRounds = 64;

}  // namespace zelmo
